#pragma once
// The simulated RF board behind the synthesizer and capture devices when
// ZR_SIM_ROOT is set.
//
// Synthesizer: keeps the 31 registers that the programming sequence writes
// and derives the LO as the chip does:
//     LO = 20 MHz x (INT + FRAC / 2^25) / M
// with INT = register 6, FRAC = bit 0 of register 3 and registers 2, 1, 0,
// and M = 2, 4, 8, 16 for the band codes 8, 9, 10, 11 in register 28. The LO
// runs while register 30 holds 0x01 and the PLL can lock; other band codes
// give no LO.
//
// Capture: every open delivers one full record of 2192 I/Q pairs (8768
// bytes) synthesised at 200 kHz from the scene, on the board's own thread
// "zr-sim-rf" (as the converter and its driver would, so that the board's
// work is never counted as the service's CPU) while the opener waits. A carrier at frequency f
// appears in I + jQ at baseband LO - f (a carrier at the channel frequency,
// with the LO 50 kHz above it, lands at +fs/4); carriers beyond +-fs/2 are
// removed, as by the board's anti-alias filter. The carrier's level is the
// one of the path that the switch file holds when the capture is opened
// ("fwd": forward, "rfl": reflected, anything else: no signal). Each word
// holds the 14-bit value (rounded, clipped to -8192..8191) in its upper
// bits; the two low bits carry junk, as on the converter.
//
// Level unit: a carrier's level is the peak amplitude in ADC counts of the
// complex tone it makes (I = A cos, Q = A sin). A tone of amplitude A at
// +fs/4 gives a raw power of about (A / 1000)^2 x 5.51, 5.47 or 5.46 with the
// 25, 12.5 and 6.25 kHz filters; the gain DAC does not change it. With the
// default calibration at the board's 25 deg C the calibrated power is 0.920625
// times the raw power.
//
// Files below ZR_SIM_ROOT, each re-read when it changes (size or time), as
// seen at the opening of a device and at each capture (rf_settings.json also
// when a tuning starts);
// a missing file gives the defaults, one that is no JSON object (say, caught
// half-written) keeps what was in force:
//
// sim/rf_scene.json - the RF world:
//     {"carriers": [{"frequency_hz": 868000000, "forward": 1000.0,
//                    "reflected": 250.0, "phase_deg": 0.0}]}
//   frequency_hz is required; forward, reflected and phase_deg default to 0.
//   A missing file is an empty scene.
//
// sim/rf_settings.json - the board's behaviour (every key optional):
//     {"lock_after_polls": 0,      lock-status reads that show no lock after
//                                  each tuning; negative: the PLL never locks
//                                  (and gives no LO)
//      "capture_time_us": 10960,   time a capture takes (2192 pairs at
//                                  200 kHz); 0 for tests
//      "noise_rms": 0.0,           Gaussian noise on each I and Q sample, ADC
//                                  counts rms
//      "noise_seed": 1,            seed of the noise, taken when the file is
//                                  (re)read
//      "synthesizer_fault": "none" | "open" (open fails) | "ioctl" (every
//                                  request fails)
//      "capture_fault": "none" | "open" (open fails) | "read_error" (a read
//                                  fails after fault_after_bytes) | "end_of_data"
//                                  (the record stops after fault_after_bytes)
//      "fault_after_bytes": 0,
//      "read_chunk_bytes": 0}      > 0: each read delivers at most this many
//                                  bytes (short reads)
//
// The sysfs files of the switch, the gain DAC and the temperature input are
// plain files below ZR_SIM_ROOT; opening the synthesizer creates those that
// are missing (switch "fwd", DAC "0", temperature 25 deg C). The capture
// dumps go to data/var/quorv/log/ below the root, which the board does not
// create.

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "hw/RfDevices.hpp"

namespace zr::hw::sim {

inline constexpr const char* kRfSceneFile = "/sim/rf_scene.json";
inline constexpr const char* kRfSettingsFile = "/sim/rf_settings.json";

inline constexpr double kSampleRateHz = 200000.0;
inline constexpr double kReferenceHz = 20000000.0;
inline constexpr std::size_t kRecordPairs = 2192;
inline constexpr std::size_t kRecordBytes = kRecordPairs * 4;
inline constexpr std::size_t kRegisterCount = 31;

struct Carrier {
    double frequencyHz = 0.0;
    double forward = 0.0;
    double reflected = 0.0;
    double phaseDeg = 0.0;
};

enum class SynthesizerFault { none, open, ioctl };
enum class CaptureFault { none, open, readError, endOfData };

struct RfSettings {
    int lockAfterPolls = 0;
    long captureTimeUs = 10960;
    double noiseRms = 0.0;
    std::uint32_t noiseSeed = 1;
    SynthesizerFault synthesizerFault = SynthesizerFault::none;
    CaptureFault captureFault = CaptureFault::none;
    std::size_t faultAfterBytes = 0;
    std::size_t readChunkBytes = 0;
};

// One synthesizer request as the board saw it.
struct SynthRequest {
    enum class Kind { write, readLock, readRegister };
    Kind kind;
    std::uint8_t reg;
    std::uint8_t value;  // written value, or the status / register value read
    bool ok;
};

// The LO that the chip makes of a band code, an integer and a fraction;
// nothing for an unknown band code.
std::optional<double> loFromDividers(std::uint8_t band, std::uint8_t integer,
                                     std::uint32_t fraction);

class RfBoard {
public:
    static RfBoard& instance();

    // Power cycle: registers, journal and cached files forgotten.
    void reset();

    int synthesizerOpen();
    int synthesizerWrite(std::uint8_t reg, std::uint8_t value);
    int synthesizerReadLock(std::uint8_t& status);
    int synthesizerReadRegister(std::uint8_t reg, std::uint8_t& value);

    std::array<std::uint8_t, kRegisterCount> registers() const;
    // The running LO, or nothing while the output is off or the PLL cannot lock.
    std::optional<double> loFrequency();
    std::vector<SynthRequest> journal() const;
    void clearJournal();

    // The settings in force now (re-read when the file changed).
    RfSettings settings();
    // One record as the converter delivers it at this moment.
    void synthesizeRecord(std::uint8_t* record);
    // The opening of the capture device, done on the board's thread: the
    // settings in force and, unless the open is to fail, the record in
    // `record` after the capture time.
    RfSettings capture(std::uint8_t* record);

private:
    RfBoard();

    struct FileStamp {
        std::string path;
        long long size = -1;
        long long mtimeNs = -1;
        long long inode = -1;
    };
    // True when the file at `path` is not the one stamped; the stamp is
    // brought up to date.
    static bool restamp(FileStamp& stamp, const char* path);
    void refreshLocked();
    void refreshSettingsLocked();
    void serveCaptures();
    std::optional<double> loLocked() const;
    void record(SynthRequest::Kind kind, std::uint8_t reg, std::uint8_t value, bool ok);

    mutable std::mutex mutex_;
    std::array<std::uint8_t, kRegisterCount> registers_{};
    unsigned pollsSinceTune_ = 0;
    std::vector<SynthRequest> journal_;
    RfSettings settings_;
    std::vector<Carrier> scene_;
    FileStamp settingsStamp_;
    FileStamp sceneStamp_;
    std::mt19937 noise_{1};

    struct Tone {
        double amplitude;
        double step;   // radians per sample
        double phase;  // radians
    };
    std::vector<Tone> tones_;  // kept, so that a record needs no heap

    // One capture at a time is handed to the board's thread.
    std::mutex captureMutex_;
    std::mutex handoffMutex_;
    std::condition_variable requested_;  // the board's thread waits here
    std::condition_variable servedCv_;   // the opener waits here
    std::uint8_t* request_ = nullptr;
    bool served_ = false;
    RfSettings servedSettings_;
};

std::unique_ptr<ISynthesizerDevice> makeSynthesizer();
std::unique_ptr<ICaptureDevice> makeCapture();

}  // namespace zr::hw::sim
