/*
 * Simulates an RF board with a tunable synthesizer and a sampling converter, shared by every
 * device object through one RfBoard singleton. Synthesizer writes fill a register file; lock polls
 * count up after each divider write; and the journal records every request. A capture hands a
 * buffer to a background thread, which turns the carriers of the scene into I/Q samples at the LO
 * derived from the registers. Capture::read then serves those bytes with the configured faults.
 * Settings and scene come from JSON files, re-read only when their stat stamp changes.
 */
#include "hw/SimRfBoard.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string_view>
#include <thread>

#include "FileUtil.hpp"
#include "Logger.hpp"
#include "Paths.hpp"
#include "TextSafety.hpp"

namespace zr::hw::sim {
namespace {

// Enough for every request of several tunings; kept allocated, so that
// recording needs no heap.
constexpr std::size_t kJournalLimit = 16384;

// Returns nothing both when the file cannot be read (silently) and when it is no JSON object
// (logged); parsing runs without exceptions, so malformed text becomes a discarded value instead
// of throwing.
std::optional<nlohmann::json> readJson(const std::string& path) {
    const auto text = zr::file::readAll(path);
    if (!text) return std::nullopt;
    auto doc = nlohmann::json::parse(*text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        LOG(error) << "simulated RF board: " << zr::text::forLog(path)
                   << " is not a JSON object; previous values kept";
        return std::nullopt;
    }
    return doc;
}

// A missing key or a value of the wrong type yields `def`; only the type error is logged.
template <typename T>
T member(const nlohmann::json& doc, const char* key, T def) {
    const auto it = doc.find(key);
    if (it == doc.end()) return def;
    try {
        return it->get<T>();
    } catch (const nlohmann::json::exception& e) {
        LOG(error) << "simulated RF board: key " << key << ": " << e.what();
        return def;
    }
}

// Starts from RfSettings defaults, so an absent key keeps its default; a fault name other than the
// ones compared below leaves that fault at its default, and a negative capture time becomes 0.
RfSettings parseSettings(const nlohmann::json& doc) {
    RfSettings s;
    s.lockAfterPolls = member<int>(doc, "lock_after_polls", s.lockAfterPolls);
    s.captureTimeUs = member<long>(doc, "capture_time_us", s.captureTimeUs);
    s.noiseRms = member<double>(doc, "noise_rms", s.noiseRms);
    s.noiseSeed = member<std::uint32_t>(doc, "noise_seed", s.noiseSeed);
    s.faultAfterBytes = member<std::size_t>(doc, "fault_after_bytes", s.faultAfterBytes);
    s.readChunkBytes = member<std::size_t>(doc, "read_chunk_bytes", s.readChunkBytes);
    const auto synth = member<std::string>(doc, "synthesizer_fault", "none");
    if (synth == "open") s.synthesizerFault = SynthesizerFault::open;
    if (synth == "ioctl") s.synthesizerFault = SynthesizerFault::ioctl;
    const auto capture = member<std::string>(doc, "capture_fault", "none");
    if (capture == "open") s.captureFault = CaptureFault::open;
    if (capture == "read_error") s.captureFault = CaptureFault::readError;
    if (capture == "end_of_data") s.captureFault = CaptureFault::endOfData;
    if (s.captureTimeUs < 0) s.captureTimeUs = 0;
    return s;
}

// A missing or non-array "carriers" gives an empty scene; entries without "frequency_hz" are
// skipped, and other absent keys are 0, so such a carrier is dropped later as silent.
std::vector<Carrier> parseScene(const nlohmann::json& doc) {
    std::vector<Carrier> scene;
    const auto it = doc.find("carriers");
    if (it == doc.end() || !it->is_array()) return scene;
    for (const auto& c : *it) {
        if (!c.is_object() || !c.contains("frequency_hz")) continue;
        Carrier carrier;
        carrier.frequencyHz = member<double>(c, "frequency_hz", 0.0);
        carrier.forward = member<double>(c, "forward", 0.0);
        carrier.reflected = member<double>(c, "reflected", 0.0);
        carrier.phaseDeg = member<double>(c, "phase_deg", 0.0);
        scene.push_back(carrier);
    }
    return scene;
}

// The sysfs files a real board always has.
void createMissingSysfsFiles() {
    const struct {
        const char* path;
        const char* value;
    } files[] = {
        {zr::paths::kChannelSwitch, "fwd"},
        {zr::paths::kGainDac, "0"},
        // 1000 x 0.58025 mV = 580.25 mV: 25 deg C.
        {zr::paths::kTemperatureRaw, "1000"},
        {zr::paths::kTemperatureScale, "0.58025"},
    };
    // An existing file is left as it is, so a value written by anything else survives; the parent
    // directory is created first.
    for (const auto& f : files) {
        const auto path = zr::paths::resolve(f.path);
        if (zr::file::exists(path)) continue;
        zr::file::makeDirectories(path.substr(0, path.find_last_of('/')));
        std::ofstream(path) << f.value;
    }
}

// The switch position as the first line of its file: "fwd", "rfl" or
// anything else (no path).
enum class Position { none, forward, reflected };
// Reads at most five bytes, enough for a three-letter word and its line break; a longer first line
// such as "fwdxx" matches nothing, and a file that cannot be opened gives none.
Position switchPosition() {
    const zr::paths::ResolvedPath path(zr::paths::kChannelSwitch);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Position::none;
    char text[5];
    ssize_t n;
    do {
        n = ::read(fd, text, sizeof text);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    // A read error (n = -1) or an empty file gives an empty view and so none.
    std::string_view line(text, n > 0 ? static_cast<std::size_t>(n) : 0);
    line = line.substr(0, line.find('\n'));
    if (line == "fwd") return Position::forward;
    if (line == "rfl") return Position::reflected;
    return Position::none;
}

// These are the registers that loLocked reads to compute the LO, so a write to any of them
// restarts the lock count.
bool isDividerRegister(std::uint8_t reg) {
    return reg <= 3 || reg == 6 || reg == 28;
}

}  // namespace

// Band selects the output divider (8→2, 9→4, 10→8, 11→16; any other band gives nothing); the
// fraction keeps 25 bits over 2^25. Example: band 9, integer 100, fraction 0x1000000 gives ratio
// 100.5 and LO = kReferenceHz × 100.5 / 4.
std::optional<double> loFromDividers(std::uint8_t band, std::uint8_t integer,
                                     std::uint32_t fraction) {
    int m = 0;
    switch (band) {
        case 8:
            m = 2;
            break;
        case 9:
            m = 4;
            break;
        case 10:
            m = 8;
            break;
        case 11:
            m = 16;
            break;
        default:
            return std::nullopt;
    }
    const double ratio = integer + static_cast<double>(fraction & 0x1FFFFFFu) / 33554432.0;
    return kReferenceHz * ratio / m;
}

RfBoard& RfBoard::instance() {
    // Never destroyed: the board's thread may still wait for work when the
    // process ends.
    static RfBoard* board = new RfBoard;
    return *board;
}

// Reserving up front lets record() push without reallocating, since erasing half keeps the
// capacity.
RfBoard::RfBoard() {
    journal_.reserve(kJournalLimit);
}

// Clearing both stamps makes the next refresh re-read both files whatever their size or time; the
// noise restarts from the default seed.
void RfBoard::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    registers_.fill(0);
    pollsSinceTune_ = 0;
    journal_.clear();
    settings_ = RfSettings{};
    scene_.clear();
    settingsStamp_ = FileStamp{};
    sceneStamp_ = FileStamp{};
    noise_.seed(settings_.noiseSeed);
}

// Returns true when size, mtime (ns), inode or path differ from the stamp; a missing file stamps
// all -1, so its disappearance counts as one change. A file replaced by rename is seen through its
// new inode even if size and time match.
bool RfBoard::restamp(FileStamp& stamp, const char* path) {
    long long size = -1, mtimeNs = -1, inode = -1;
    struct stat st {};
    if (::stat(path, &st) == 0) {
        size = static_cast<long long>(st.st_size);
        mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
        inode = static_cast<long long>(st.st_ino);
    }
    if (stamp.path == path && stamp.size == size && stamp.mtimeNs == mtimeNs &&
        stamp.inode == inode)
        return false;
    if (stamp.path != path) stamp.path = path;
    stamp.size = size;
    stamp.mtimeNs = mtimeNs;
    stamp.inode = inode;
    return true;
}

// Any change reseeds the noise, even when the new text fails to parse; a missing file restores the
// defaults.
void RfBoard::refreshSettingsLocked() {
    if (restamp(settingsStamp_, zr::paths::ResolvedPath(kRfSettingsFile).c_str())) {
        // A file being rewritten may be caught half-written: keep what was
        // in force until it reads as a whole again.
        if (settingsStamp_.size < 0) {
            settings_ = RfSettings{};
        } else if (const auto doc = readJson(settingsStamp_.path)) {
            settings_ = parseSettings(*doc);
        }
        noise_.seed(settings_.noiseSeed);
    }
}

// Settings first, then the scene by the same rules; callers must hold mutex_.
void RfBoard::refreshLocked() {
    refreshSettingsLocked();
    if (restamp(sceneStamp_, zr::paths::ResolvedPath(kRfSceneFile).c_str())) {
        if (sceneStamp_.size < 0) {
            scene_.clear();
        } else if (const auto doc = readJson(sceneStamp_.path)) {
            scene_ = parseScene(*doc);
        }
    }
}

// When full, the oldest half is dropped in one step, so the erase cost is paid once per 8192
// records and the reserved capacity is never exceeded.
void RfBoard::record(SynthRequest::Kind kind, std::uint8_t reg, std::uint8_t value, bool ok) {
    if (journal_.size() >= kJournalLimit)
        journal_.erase(journal_.begin(), journal_.begin() + kJournalLimit / 2);
    journal_.push_back(SynthRequest{kind, reg, value, ok});
}

// Each open recreates any missing sysfs files; a configured "open" fault is reported as ENOENT.
int RfBoard::synthesizerOpen() {
    std::lock_guard<std::mutex> lock(mutex_);
    refreshLocked();
    createMissingSysfsFiles();
    return settings_.synthesizerFault == SynthesizerFault::open ? ENOENT : 0;
}

int RfBoard::synthesizerWrite(std::uint8_t reg, std::uint8_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The board settings are looked at once per tuning, when the output goes
    // off before the lock polls; the writes before it and the final 0x01 go
    // by what was in force. The scene matters only to a capture, which looks
    // at it itself.
    if (reg == 30 && value == 0x00) refreshSettingsLocked();
    // The fault check comes before the range check and both are journaled: under the ioctl fault
    // the write is recorded as failed, while an out-of-range register is recorded as ok yet
    // answered with EINVAL.
    const bool ok = settings_.synthesizerFault != SynthesizerFault::ioctl;
    record(SynthRequest::Kind::write, reg, value, ok);
    if (!ok) return EIO;
    if (reg >= kRegisterCount) return EINVAL;
    registers_[reg] = value;
    if (isDividerRegister(reg)) pollsSinceTune_ = 0;
    return 0;
}

// Reports locked once the polls since the last divider write reach lockAfterPolls; the count rises
// after the comparison. With 2, polls read 0, 0, then 1; a negative setting never locks, and on
// failure `status` is left untouched.
int RfBoard::synthesizerReadLock(std::uint8_t& status) {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool ok = settings_.synthesizerFault != SynthesizerFault::ioctl;
    if (ok) {
        const bool locked = settings_.lockAfterPolls >= 0 &&
                            pollsSinceTune_ >= static_cast<unsigned>(settings_.lockAfterPolls);
        ++pollsSinceTune_;
        status = locked ? 1 : 0;
    }
    record(SynthRequest::Kind::readLock, 0, ok ? status : 0, ok);
    return ok ? 0 : EIO;
}

// Unlike a write, an out-of-range register fails with EIO; `value` is left untouched then.
int RfBoard::synthesizerReadRegister(std::uint8_t reg, std::uint8_t& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool ok = settings_.synthesizerFault != SynthesizerFault::ioctl && reg < kRegisterCount;
    if (ok) value = registers_[reg];
    record(SynthRequest::Kind::readRegister, reg, ok ? value : 0, ok);
    return ok ? 0 : EIO;
}

std::array<std::uint8_t, kRegisterCount> RfBoard::registers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return registers_;
}

// Needs mutex_ held. The LO exists only while register 30 is 0x01 and locking is enabled, whether
// or not anyone has polled; bit 0 of register 3 is fraction bit 24, above registers 2, 1 and 0.
std::optional<double> RfBoard::loLocked() const {
    if (registers_[30] != 0x01 || settings_.lockAfterPolls < 0) return std::nullopt;
    const std::uint32_t fraction = (static_cast<std::uint32_t>(registers_[3] & 1u) << 24) |
                                   (static_cast<std::uint32_t>(registers_[2]) << 16) |
                                   (static_cast<std::uint32_t>(registers_[1]) << 8) | registers_[0];
    return loFromDividers(registers_[28], registers_[6], fraction);
}

std::optional<double> RfBoard::loFrequency() {
    std::lock_guard<std::mutex> lock(mutex_);
    refreshLocked();
    return loLocked();
}

std::vector<SynthRequest> RfBoard::journal() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return journal_;
}

void RfBoard::clearJournal() {
    std::lock_guard<std::mutex> lock(mutex_);
    journal_.clear();
}

RfSettings RfBoard::settings() {
    std::lock_guard<std::mutex> lock(mutex_);
    refreshLocked();
    return settings_;
}

// The switch file is read before the lock is taken; without an LO or with no switch position there
// are no tones, so the record holds only noise, or zeros when noise is off.
void RfBoard::synthesizeRecord(std::uint8_t* record) {
    const Position position = switchPosition();
    std::lock_guard<std::mutex> lock(mutex_);
    refreshLocked();

    // The member vector is reused so its capacity carries over between captures.
    std::vector<Tone>& tones = tones_;
    tones.clear();
    if (const auto lo = loLocked(); lo && position != Position::none) {
        for (const auto& c : scene_) {
            const double amplitude = position == Position::forward ? c.forward : c.reflected;
            const double baseband = *lo - c.frequencyHz;
            // A carrier silent at this switch position, or mixed beyond half the sample rate,
            // cannot appear in the samples; each kept tone steps by its baseband radians per
            // sample.
            if (amplitude == 0.0 || std::fabs(baseband) >= kSampleRateHz / 2) continue;
            tones.push_back(
                Tone{amplitude, 2.0 * M_PI * baseband / kSampleRateHz, c.phaseDeg * M_PI / 180.0});
        }
    }
    // normal_distribution needs a positive deviation, so 1.0 is given when noise is off; it is
    // then never drawn from.
    std::normal_distribution<double> gauss(0.0, settings_.noiseRms > 0 ? settings_.noiseRms : 1.0);
    const bool noisy = settings_.noiseRms > 0;

    // Rounds and clamps to the signed 14-bit range −8192..8191, then shifts left two. Example: v =
    // 1000.4 at n = 1 gives q = 1000 and 4000 | 3 = 4003.
    auto word = [](double v, std::size_t n) {
        long q = std::lround(v);
        if (q > 8191) q = 8191;
        if (q < -8192) q = -8192;
        // The converter's value in the upper 14 bits, junk in the lower two.
        return static_cast<std::uint16_t>((static_cast<std::uint16_t>(q) << 2) | ((n * 7) & 3u));
    };
    for (std::size_t n = 0; n < kRecordPairs; ++n) {
        double i = 0.0, q = 0.0;
        for (const auto& t : tones) {
            // fmod keeps the argument small, so every sample has full precision.
            const double arg = std::fmod(t.step * static_cast<double>(n), 2.0 * M_PI) + t.phase;
            i += t.amplitude * std::cos(arg);
            q += t.amplitude * std::sin(arg);
        }
        if (noisy) {
            i += gauss(noise_);
            q += gauss(noise_);
        }
        // Q uses n + 1 so the two words of a pair carry different low bits.
        const std::uint16_t wi = word(i, n), wq = word(q, n + 1);
        record[4 * n + 0] = static_cast<std::uint8_t>(wi & 0xFF);
        record[4 * n + 1] = static_cast<std::uint8_t>(wi >> 8);
        record[4 * n + 2] = static_cast<std::uint8_t>(wq & 0xFF);
        record[4 * n + 3] = static_cast<std::uint8_t>(wq >> 8);
    }
}

// captureMutex_ allows one capture at a time; the serving thread starts on the first call and is
// detached. The caller blocks until its buffer is filled and the converter time has passed, and
// gets back the settings that capture ran under.
RfSettings RfBoard::capture(std::uint8_t* record) {
    std::lock_guard<std::mutex> one(captureMutex_);
    static std::once_flag started;
    std::call_once(started, [this] {
        std::thread([this] { serveCaptures(); }).detach();
    });
    {
        std::lock_guard<std::mutex> lock(handoffMutex_);
        request_ = record;
        // Clearing served_ here stops a flag left from the previous capture from ending the wait
        // at once.
        served_ = false;
    }
    // Each side wakes the other after letting go of the lock: woken while
    // it is still held, the other thread would block on it at once and cost
    // both one more sleep and wake-up per capture.
    requested_.notify_one();
    std::unique_lock<std::mutex> lock(handoffMutex_);
    servedCv_.wait(lock, [this] { return served_; });
    return servedSettings_;
}

// The serving loop takes one request, clears it for the next, and answers through served_; the
// sleep happens with no lock held.
void RfBoard::serveCaptures() {
    ::pthread_setname_np(::pthread_self(), "zr-sim-rf");
    // A batch thread does not preempt the one that wakes it: the capture's
    // opener goes on to its wait instead of being switched out at the
    // request and back in only to go to sleep. The converter on the board
    // costs its reader no such switch either.
    const sched_param batch{};
    ::pthread_setschedparam(::pthread_self(), SCHED_BATCH, &batch);
    for (;;) {
        std::uint8_t* record;
        {
            std::unique_lock<std::mutex> lock(handoffMutex_);
            requested_.wait(lock, [this] { return request_ != nullptr; });
            record = request_;
            request_ = nullptr;
        }
        // settings() refreshes the files under mutex_, and synthesizeRecord takes that mutex again
        // on its own; the lock is not held between them.
        const RfSettings now = settings();
        // Under the "open" fault the buffer is neither filled nor waited on; Capture::open turns
        // this into EIO.
        if (now.captureFault != CaptureFault::open) {
            synthesizeRecord(record);
            // The converter's time; the opener waits for it, as a reader of
            // the driver does.
            if (now.captureTimeUs > 0)
                std::this_thread::sleep_for(std::chrono::microseconds(now.captureTimeUs));
        }
        {
            std::lock_guard<std::mutex> lock(handoffMutex_);
            servedSettings_ = now;
            served_ = true;
        }
        servedCv_.notify_one();
    }
}

namespace {

// Each object has its own open flag; before a successful open every call returns EBADF without
// reaching the board or its journal.
class Synthesizer final : public ISynthesizerDevice {
public:
    int open() override {
        const int err = RfBoard::instance().synthesizerOpen();
        open_ = err == 0;
        return err;
    }
    bool isOpen() const override { return open_; }
    int writeRegister(std::uint8_t reg, std::uint8_t value) override {
        return open_ ? RfBoard::instance().synthesizerWrite(reg, value) : EBADF;
    }
    int readLockStatus(std::uint8_t& status) override {
        return open_ ? RfBoard::instance().synthesizerReadLock(status) : EBADF;
    }
    int readRegister(std::uint8_t reg, std::uint8_t& value) override {
        return open_ ? RfBoard::instance().synthesizerReadRegister(reg, value) : EBADF;
    }

private:
    bool open_ = false;
};

// open runs a whole capture into the object's own buffer; read then serves it up to the fault
// limit in chunks. Example: fault_after_bytes 100 and read_chunk_bytes 64 give 64, then 36, then
// -EIO under read_error or 0 otherwise.
class Capture final : public ICaptureDevice {
public:
    int open() override {
        settings_ = RfBoard::instance().capture(record_);
        if (settings_.captureFault == CaptureFault::open) return EIO;
        // With no capture fault the whole record is served; otherwise fault_after_bytes, capped at
        // the record size.
        limit_ = settings_.captureFault == CaptureFault::none
                     ? kRecordBytes
                     : std::min(settings_.faultAfterBytes, kRecordBytes);
        position_ = 0;
        open_ = true;
        return 0;
    }

    ssize_t read(void* buffer, std::size_t size) override {
        // Errors come back as negative errno values, as a driver read would give them.
        if (!open_) return -EBADF;
        if (position_ >= limit_)
            return settings_.captureFault == CaptureFault::readError ? -EIO : 0;
        std::size_t n = std::min(size, limit_ - position_);
        if (settings_.readChunkBytes > 0) n = std::min(n, settings_.readChunkBytes);
        std::memcpy(buffer, record_ + position_, n);
        position_ += n;
        return static_cast<ssize_t>(n);
    }

    void close() override { open_ = false; }

private:
    RfSettings settings_;
    // The serving thread writes straight into this buffer through the pointer handed over in
    // capture(), while open waits.
    std::uint8_t record_[kRecordBytes] = {};
    std::size_t limit_ = 0;
    std::size_t position_ = 0;
    bool open_ = false;
};

}  // namespace

// Every object made here drives the one shared RfBoard.
std::unique_ptr<ISynthesizerDevice> makeSynthesizer() {
    return std::make_unique<Synthesizer>();
}
std::unique_ptr<ICaptureDevice> makeCapture() {
    return std::make_unique<Capture>();
}

}  // namespace zr::hw::sim
