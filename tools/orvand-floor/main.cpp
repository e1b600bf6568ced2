// orvand-floor: the file work that a measurement pass of orvand cannot do
// without, done alone at orvand's pace, as the yardstick of the service's own
// CPU time on the simulated board. Not a deliverable.
//
//   orvand-floor ROOT
//
// ROOT is a simulated board of the floor's own (zr-sim init, with the same
// calibration, settings, scene and board settings as the service's board):
// the floor touches the same files as the service, below its own root, so
// that neither disturbs what the other reads back.
//
// Per enabled channel, as the service does it on the simulated board: twice
// the gain DAC (tuning before the filter choice and again for the reading:
// write with truncation, read back); then per path the switch (write "fwd" or
// "rfl", read back), the capture's time (the floor sleeps where the service
// waits for the converter), both dumps (looked at, opened, cut to length,
// written whole, closed); then the temperature (raw and scale) for the
// reading and once more for the published record. After the channels the
// temperature of the totals' record. The synthesizer and the capture device
// are no files on the simulated board, so they cost nothing here; neither
// does anything else that the service does between the file accesses
// (signal processing, formatting, alarms, D-Bus).
//
// The dumps and the DAC values are made once at start by the service's own
// front end on the floor's board, so every write has the length of the
// service's. Then "ready" on standard output; on SIGUSR1 one line
// "captures N cpu_ns T" (captures made so far and the process's CPU time, at
// the end of the capture that sees the signal).

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FileUtil.hpp"
#include "IConfig.hpp"
#include "Paths.hpp"
#include "TextSafety.hpp"
#include "config/CalDataMultiChannel.hpp"
#include "config/SettingsMultiChannel.hpp"
#include "hw/SimRfBoard.hpp"
#include "rf/MultiChannelDevice.hpp"
#include "rf/SignalPower.hpp"

namespace {

volatile sig_atomic_t reportWanted = 0;

void onReport(int) {
    reportWanted = 1;
}

// `what` names a file below ROOT, which may hold any byte.
[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "orvand-floor: %s\n", zr::text::forLog(what).c_str());
    std::exit(1);
}

// Lengths of the I and Q dumps of one capture.
struct DumpLengths {
    std::size_t i = 0;
    std::size_t q = 0;
};

struct ChannelWork {
    std::string dac;  // the count that tuning writes
    DumpLengths forward, reflected;
};

// The file calls themselves, as the service makes them; results are checked
// only so that a broken board ends the floor instead of flattering it.
int openFile(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0) fail("cannot open " + path + ": " + std::strerror(errno));
    return fd;
}

void writeWithTruncation(const std::string& path, const std::string& text) {
    const int fd = openFile(path, O_WRONLY | O_CREAT | O_TRUNC);
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        fail("cannot write " + path);
    ::close(fd);
}

void readFirstLine(const std::string& path) {
    const int fd = openFile(path, O_RDONLY);
    char buffer[256];
    if (::read(fd, buffer, sizeof buffer) <= 0) fail("cannot read " + path);
    ::close(fd);
}

// As the service's dump writer does it: a look at what stands there, then
// cut to length and overwritten in place.
void writeDump(const std::string& path, const std::string& text, std::size_t length) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) fail(path + " is no regular file");
    const int fd = openFile(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY);
    if (::ftruncate(fd, static_cast<off_t>(length)) != 0) fail("cannot cut " + path);
    if (::write(fd, text.data(), length) != static_cast<ssize_t>(length))
        fail("cannot write " + path);
    ::close(fd);
}

std::string contents(const std::string& path) {
    auto text = zr::file::readAll(path);
    if (!text) fail("cannot read " + path);
    return *text;
}

void keepLonger(std::string& longest, std::string text) {
    if (text.size() > longest.size()) longest = std::move(text);
}

void sleepMicroseconds(long us) {
    if (us <= 0) return;
    timespec t{us / 1000000, (us % 1000000) * 1000};
    while (::clock_nanosleep(CLOCK_MONOTONIC, 0, &t, &t) == EINTR) {
    }
}

long long cpuNanoseconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: orvand-floor ROOT\n");
        return 2;
    }
    ::setenv("ZR_SIM_ROOT", argv[1], 1);
    namespace paths = zr::paths;

    JsonFileReader calibrationSource(paths::kCalData);
    CalDataMultiChannel calibration(calibrationSource);
    JsonFileReader settingsSource(paths::kSettingsFile);
    const zrx::multichannel::SettingsMultiChannel settings(settingsSource);
    const long captureUs = zr::hw::sim::RfBoard::instance().settings().captureTimeUs;

    const std::string dac = paths::resolve(paths::kGainDac);
    const std::string channelSwitch = paths::resolve(paths::kChannelSwitch);
    const std::string temperatureRaw = paths::resolve(paths::kTemperatureRaw);
    const std::string temperatureScale = paths::resolve(paths::kTemperatureScale);
    const std::string iDump = paths::resolve(paths::kILogFile);
    const std::string qDump = paths::resolve(paths::kQLogFile);

    // The service's front end makes every channel's dumps once; their
    // lengths are written from one text per file, as the service writes the
    // text it has just made: from memory the caches hold, not from a store
    // of every channel's texts that would cost the floor cache misses the
    // service does not have.
    std::vector<ChannelWork> channels;
    std::string iText, qText;
    {
        MultiChannelDevice device(&calibration);
        device.SetFilter(BandPass25Taps);
        for (const auto& ch : settings.Channels) {
            if (!ch.ChEnabled) continue;
            ChannelWork work;
            device.SetFrequency(ch.ChFrequency);
            work.dac = std::to_string(device.GetVgaCounts());
            for (DumpLengths* lengths : {&work.forward, &work.reflected}) {
                if (lengths == &work.forward)
                    device.ReadForwardPower();
                else
                    device.ReadReflectedPower();
                std::string i = contents(iDump), q = contents(qDump);
                lengths->i = i.size();
                lengths->q = q.size();
                keepLonger(iText, std::move(i));
                keepLonger(qText, std::move(q));
            }
            channels.push_back(std::move(work));
        }
    }

    struct sigaction action {};
    action.sa_handler = onReport;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGUSR1, &action, nullptr);
    std::printf("ready\n");
    std::fflush(stdout);

    std::uint64_t captures = 0;
    auto report = [&] {
        if (!reportWanted) return;
        reportWanted = 0;
        std::printf("captures %llu cpu_ns %lld\n", static_cast<unsigned long long>(captures),
                    cpuNanoseconds());
        std::fflush(stdout);
    };
    auto capture = [&](const char* position, const DumpLengths& lengths) {
        writeWithTruncation(channelSwitch, position);
        readFirstLine(channelSwitch);
        sleepMicroseconds(captureUs);
        writeDump(iDump, iText, lengths.i);
        writeDump(qDump, qText, lengths.q);
        ++captures;
        report();
    };
    auto temperature = [&] {
        readFirstLine(temperatureRaw);
        readFirstLine(temperatureScale);
    };
    for (;;) {
        for (const ChannelWork& ch : channels) {
            for (int tuning = 0; tuning < 2; ++tuning) {
                writeWithTruncation(dac, ch.dac);
                readFirstLine(dac);
            }
            capture("fwd", ch.forward);
            capture("rfl", ch.reflected);
            temperature();
            temperature();
        }
        temperature();
        report();
        // As the service does while channel 1 is off.
        if (!settings.Channels[0].ChEnabled) sleepMicroseconds(100000);
    }
}
