// zr-sim: plays the outside of the simulated board, so that scripts and people
// never write its file formats by hand. Used by the demo; not a deliverable.
//
// Every command takes the board's root directory (what ZR_SIM_ROOT names for
// the programs) as its first argument; see usage() for the commands.

#include <linux/input.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "FileUtil.hpp"
#include "Paths.hpp"
#include "TextSafety.hpp"
#include "hw/InputDevice.hpp"
#include "hw/SimBoard.hpp"
#include "hw/SimRfBoard.hpp"

namespace {

namespace sim = zr::hw::sim;
using Args = std::vector<std::string>;

constexpr unsigned kAlarmChipLines = 128;
constexpr unsigned kAlarmLines[] = {116, 118};
// PTT lines are numbered 1 to 16 on the command line and 0 to 15 on gpiochip2.
constexpr unsigned kPttLines = 16;

// Key names of the board's input device.
const std::map<std::string, std::uint16_t> kKeys = {
    {"reset", 261}, {"ptt", 262}, {"input1", 263}, {"input2", 264}, {"alarm-reset", 265}};

// A wrong command line: the message goes out with the usage text, exit 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void usage() {
    std::cerr <<
        R"(Usage: zr-sim COMMAND ROOT [ARGUMENTS]

Plays the outside of the simulated board below ROOT (the directory that
ZR_SIM_ROOT names for the programs).

  init ROOT                  create the board: GPIO chips gpiochip0 (alarm
                             lines) and gpiochip2 (16 PTT lines), the key
                             device, LEDs, sysfs files, network files and the
                             log directory; an existing board is reset
  key ROOT KEY VALUE         one key record (VALUE 1 press, 0 release, 2
                             auto-repeat) and the key-state bitmap
  press ROOT KEY [SECONDS]   press KEY, hold it (default 0.2 s), release it
  line ROOT CHIP LINE LEVEL  set the pin level (0 or 1) of an input line;
                             CHIP is 0, 2 or /dev/gpiochipN
  ptt ROOT N on|off          key or release PTT line N (1..16) of the
                             expander (active low: on pulls the pin to 0),
                             then press and release the common PTT key
  scene ROOT FILE            install FILE (JSON, "-" for standard input) as
                             the RF scene, after checking it
  carrier ROOT HZ FORWARD [REFLECTED]
                             add or change the carrier at HZ in the scene
  carrier ROOT HZ off        remove the carrier at HZ from the scene
  rf ROOT FILE               install FILE (JSON) as the RF board settings
  show ROOT                  print the board's outputs, keys and scene

KEY is reset (261), ptt (262), input1 (263), input2 (264), alarm-reset (265)
or a key code. Carrier levels are peak amplitudes in ADC counts (a level of
A reads as a raw power of about 5.5 x (A / 1000)^2 before calibration).
)";
}

// ---- argument parsing ------------------------------------------------------

unsigned long parseUnsigned(const std::string& text, const std::string& what, unsigned long max) {
    // Signs are refused before stoul, which would otherwise accept "-1" and wrap it to a huge
    // value. Any parse failure, including out_of_range, sets used to 0 so that the check below
    // reports it. Example: "12a" stops with used 2 of 3 and is refused.
    std::size_t used = 0;
    unsigned long value = 0;
    try {
        if (text.empty() || text[0] == '-' || text[0] == '+') throw std::invalid_argument(text);
        value = std::stoul(text, &used, 10);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != text.size() || text.empty() || value > max)
        throw UsageError(what + " must be a whole number from 0 to " + std::to_string(max) +
                         ", not \"" + text + "\"");
    return value;
}

// stod also accepts "inf" and "nan", so isfinite is checked as well as the sign. Example: "1e3"
// gives 1000 with all 3 characters used.
double parseLevel(const std::string& text, const std::string& what) {
    std::size_t used = 0;
    double value = 0;
    try {
        value = std::stod(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (text.empty() || used != text.size() || !std::isfinite(value) || value < 0)
        throw UsageError(what + " must be a number of at least 0, not \"" + text + "\"");
    return value;
}

// Names are looked up first; otherwise only pure digits are taken, up to KEY_MAX. "-1" fails the
// digit test and is reported as an unknown key.
std::uint16_t parseKey(const std::string& text) {
    const auto it = kKeys.find(text);
    if (it != kKeys.end()) return it->second;
    if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos)
        return static_cast<std::uint16_t>(parseUnsigned(text, "KEY", KEY_MAX));
    throw UsageError("unknown key \"" + text + "\"");
}

// "2", "gpiochip2" and "/dev/gpiochip2" all become "/dev/gpiochip2". The number must lie from 0 to
// 63, and only its validity matters here, so parseUnsigned's result is dropped.
std::string parseChip(const std::string& text) {
    std::string n = text;
    if (n.rfind("/dev/", 0) == 0) n = n.substr(5);
    if (n.rfind("gpiochip", 0) == 0) n = n.substr(8);
    parseUnsigned(n, "CHIP", 63);
    return "/dev/gpiochip" + n;
}

// ---- the board -------------------------------------------------------------

// Points the board helpers at ROOT. Every command but init wants a board there.
void useRoot(const std::string& root, bool mustExist) {
    namespace fs = boost::filesystem;
    // ROOT is checked before fs::absolute, which would turn "" into the working directory.
    if (root.empty()) throw UsageError("ROOT must not be empty");
    fs::path path = fs::absolute(root);
    if (mustExist && !fs::is_directory(path / "dev"))
        throw std::runtime_error(zr::text::forLog(root) +
                                 " holds no simulated board (run: zr-sim init " +
                                 zr::text::forLog(root) + ")");
    // canonical needs an existing directory and resolves symlinks and "..". So "/" is caught after
    // resolving, for example "/tmp/.." as well. The absolute canonical path is what goes into
    // ZR_SIM_ROOT.
    fs::create_directories(path);
    path = fs::canonical(path);
    if (path == "/") throw UsageError("ROOT must not be /");
    ::setenv("ZR_SIM_ROOT", path.c_str(), 1);
}

// Creates the directory that will hold the file systemPath resolves to on the board.
void makeParent(const std::string& systemPath) {
    boost::filesystem::create_directories(
        boost::filesystem::path(zr::paths::resolve(systemPath)).parent_path());
}

void putFile(const std::string& systemPath, const std::string& content) {
    makeParent(systemPath);
    sim::replaceFile(zr::paths::resolve(systemPath), content);
}

// Yields "(missing)" when the file has no first line to read, so show can print every output.
std::string textOf(const std::string& systemPath) {
    auto line = zr::file::readFirstLine(zr::paths::resolve(systemPath));
    return line ? *line : std::string("(missing)");
}

// Reads the chip's "lines" file. Text that is not a number gives 0 through strtoul.
unsigned chipLines(const std::string& chip) {
    const auto text = zr::file::readFirstLine(zr::paths::resolve(chip) + "/lines");
    if (!text) throw std::runtime_error(chip + " does not exist on the board");
    return static_cast<unsigned>(std::strtoul(text->c_str(), nullptr, 10));
}

nlohmann::json readJsonFile(const std::string& file) {
    std::string text;
    if (file == "-") {
        // "-" takes all of standard input until end of file.
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        const auto content = zr::file::readAll(file);
        if (!content) throw std::runtime_error("cannot read " + zr::text::forLog(file));
        text = *content;
    }
    // The document is parsed with exceptions off: a parse error comes back as a discarded value
    // and is reported with the file's name.
    auto doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        throw std::runtime_error(zr::text::forLog(file) + " is not a JSON object");
    return doc;
}

// Only the shape is checked: an array "carriers" whose entries are objects with a numeric
// "frequency_hz". "forward", "reflected" and "phase_deg" must be numeric only when present, and
// any other key passes untouched.
void checkScene(const nlohmann::json& scene) {
    const auto it = scene.find("carriers");
    if (it == scene.end() || !it->is_array())
        throw std::runtime_error("a scene needs an array \"carriers\"");
    for (const auto& c : *it) {
        if (!c.is_object() || !c.contains("frequency_hz") || !c["frequency_hz"].is_number())
            throw std::runtime_error("every carrier needs a number \"frequency_hz\": " + c.dump());
        for (const char* key : {"forward", "reflected", "phase_deg"})
            if (c.contains(key) && !c[key].is_number())
                throw std::runtime_error(std::string("\"") + key +
                                         "\" must be a number: " + c.dump());
    }
}

// A board without a scene file counts as a scene with no carriers. A file lacking "carriers" gets
// an empty array, and the result is checked, so cmdCarrier and cmdShow always find a number in
// each frequency_hz.
nlohmann::json currentScene() {
    const auto text = zr::file::readAll(zr::paths::resolve(sim::kRfSceneFile));
    if (!text) return nlohmann::json{{"carriers", nlohmann::json::array()}};
    auto doc = nlohmann::json::parse(*text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        throw std::runtime_error("the scene file on the board is no JSON object");
    if (!doc.contains("carriers")) doc["carriers"] = nlohmann::json::array();
    checkScene(doc);
    return doc;
}

void writeScene(const nlohmann::json& scene) {
    putFile(sim::kRfSceneFile, scene.dump(2) + "\n");
}

// The key state is a bitmap in a file beside the device, named with the suffix ".keys": bit code %
// 8 of byte code / 8. Example: key 262 is bit 6 of byte 32. A missing or shorter file reads as
// released.
bool keyDown(std::uint16_t code) {
    const auto bits = zr::file::readAll(zr::paths::resolve(zr::paths::kInputDevice) + ".keys");
    return bits && code / 8u < bits->size() &&
           ((static_cast<unsigned char>((*bits)[code / 8u]) >> (code % 8u)) & 1u) != 0;
}

void sendKey(std::uint16_t code, int value) {
    // The kernel updates the key state before it delivers the record; a
    // record that nobody takes leaves the state as it was.
    const bool wasDown = keyDown(code);
    // Auto-repeat (2) leaves the bitmap as it is; 1 marks the key down and 0 marks it up.
    if (value != 2) sim::setKeyDown(code, value != 0);
    input_event syn{};
    syn.type = EV_SYN;
    syn.code = SYN_REPORT;
    try {
        // One key record followed by SYN_REPORT makes a complete report.
        sim::writeInputEvents({sim::keyEvent(code, value), syn});
    } catch (const std::exception& e) {
        // If the write fails, the bit is restored to its earlier state before the error goes up.
        if (value != 2) sim::setKeyDown(code, wasDown);
        throw std::runtime_error(std::string(e.what()) +
                                 " (no program reads the key device: is orvand running?)");
    }
}

// ---- commands --------------------------------------------------------------

int cmdInit(const Args& a) {
    // init is the only command that accepts a ROOT without a board in it.
    if (a.size() != 1) throw UsageError("init takes ROOT only");
    useRoot(a[0], false);
    sim::createGpioChip(zr::paths::kAlarmGpioChip, kAlarmChipLines);
    sim::createGpioChip(zr::paths::kPttGpioChip, kPttLines);
    // PTT inputs are active low: a released line's pin is high.
    for (unsigned i = 0; i < kPttLines; ++i) sim::setGpioLevel(zr::paths::kPttGpioChip, i, 1);
    for (unsigned line : kAlarmLines) {
        ::unlink((zr::paths::resolve(zr::paths::kAlarmGpioChip) + "/line" + std::to_string(line))
                     .c_str());
    }
    makeParent(zr::paths::kInputDevice);
    sim::createInputDevice();

    putFile(zr::paths::kRedLedBrightness, "0");
    putFile(zr::paths::kBlueLedTrigger, "heartbeat");
    putFile(zr::paths::kAlarmLedTrigger, "none");
    putFile(zr::paths::kChannelSwitch, "fwd");
    putFile(zr::paths::kGainDac, "0");
    // 1000 x 0.58025 mV: 25 deg C.
    putFile(zr::paths::kTemperatureRaw, "1000");
    putFile(zr::paths::kTemperatureScale, "0.58025");

    // The factory file and the live file are written with different contents, so show reports a
    // fresh board's network file as "own", not "factory copy".
    const std::string factoryNetwork = "[Match]\nName=eth0\n\n[Network]\nDHCP=yes\n";
    putFile(zr::paths::kDefaultNetworkFile, factoryNetwork);
    putFile(zr::paths::kNetworkFile,
            "[Match]\nName=eth0\n\n[Network]\nAddress=10.20.30.40/24\nGateway=10.20.30.1\n");
    putFile(zr::paths::kArtifactInfo, "artifact_name=zr20-simulated\n");

    boost::filesystem::create_directories(zr::paths::resolve("/etc/quorv"));
    makeParent(zr::paths::kLogFile);
    makeParent(sim::kRfSceneFile);
    // Prints the canonical path that useRoot stored, not the ROOT as typed.
    std::cout << "simulated board ready in " << zr::paths::simRoot().value() << "\n";
    return 0;
}

int cmdKey(const Args& a) {
    if (a.size() != 3) throw UsageError("key takes ROOT KEY VALUE");
    // All arguments are parsed before useRoot, so a bad argument gives the usage error even where
    // no board exists.
    const auto code = parseKey(a[1]);
    const auto value = static_cast<int>(parseUnsigned(a[2], "VALUE", 2));
    useRoot(a[0], true);
    sendKey(code, value);
    return 0;
}

int cmdPress(const Args& a) {
    if (a.size() != 2 && a.size() != 3) throw UsageError("press takes ROOT KEY [SECONDS]");
    const auto code = parseKey(a[1]);
    const double seconds = a.size() == 3 ? parseLevel(a[2], "SECONDS") : 0.2;
    // SECONDS may be fractional; the 600 s cap keeps a typo from hanging the command.
    if (seconds > 600) throw UsageError("SECONDS must be at most 600");
    useRoot(a[0], true);
    sendKey(code, 1);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    sendKey(code, 0);
    return 0;
}

void setLine(const std::string& chip, unsigned line, int level) {
    const unsigned lines = chipLines(chip);
    if (line >= lines)
        throw UsageError(chip + " has lines 0 to " + std::to_string(lines - 1) + ", not " +
                         std::to_string(line));
    const std::string request = sim::gpioRequest(chip, line);
    // A line the program has requested as an output (its request text starts with "output") is
    // refused; input lines and unrequested lines take the level.
    if (request.rfind("output", 0) == 0)
        throw std::runtime_error(chip + " line " + std::to_string(line) +
                                 " is an output of the program; it cannot be driven from outside");
    sim::setGpioLevel(chip, line, level);
}

int cmdLine(const Args& a) {
    if (a.size() != 4) throw UsageError("line takes ROOT CHIP LINE LEVEL");
    const auto chip = parseChip(a[1]);
    // 1023 is only a parse bound; setLine checks the chip's real line count.
    const auto line = static_cast<unsigned>(parseUnsigned(a[2], "LINE", 1023));
    const auto level = static_cast<int>(parseUnsigned(a[3], "LEVEL", 1));
    useRoot(a[0], true);
    setLine(chip, line, level);
    return 0;
}

int cmdPtt(const Args& a) {
    if (a.size() != 3) throw UsageError("ptt takes ROOT N on|off");
    const auto n = static_cast<unsigned>(parseUnsigned(a[1], "N", kPttLines));
    if (n == 0) throw UsageError("N must be from 1 to 16");
    if (a[2] != "on" && a[2] != "off") throw UsageError("ptt takes on or off, not " + a[2]);
    useRoot(a[0], true);
    setLine(zr::paths::kPttGpioChip, n - 1, a[2] == "on" ? 0 : 1);
    // The expander reports every change of its lines as a press of the
    // common PTT key; the service then reads the lines.
    try {
        sendKey(kKeys.at("ptt"), 1);
        sendKey(kKeys.at("ptt"), 0);
    } catch (const std::exception& e) {
        std::cerr << "zr-sim: line set, but nobody was told: " << e.what() << "\n";
    }
    return 0;
}

// The file is checked and then replaces the whole scene; nothing of the old scene is kept.
int cmdScene(const Args& a) {
    if (a.size() != 2) throw UsageError("scene takes ROOT FILE");
    useRoot(a[0], true);
    const auto scene = readJsonFile(a[1]);
    checkScene(scene);
    writeScene(scene);
    return 0;
}

int cmdCarrier(const Args& a) {
    if (a.size() != 3 && a.size() != 4)
        throw UsageError("carrier takes ROOT HZ FORWARD [REFLECTED] or ROOT HZ off");
    // HZ is whole hertz up to 0xFFFFFFFF and is matched by exact equality against each carrier's
    // frequency_hz as a double.
    const auto hz = parseUnsigned(a[1], "HZ", 0xFFFFFFFFul);
    const bool remove = a[2] == "off";
    if (remove && a.size() == 4) throw UsageError("carrier ROOT HZ off takes nothing more");
    const double forward = remove ? 0.0 : parseLevel(a[2], "FORWARD");
    const double reflected = a.size() == 4 ? parseLevel(a[3], "REFLECTED") : 0.0;
    useRoot(a[0], true);

    auto scene = currentScene();
    auto& carriers = scene["carriers"];
    nlohmann::json kept = nlohmann::json::array();
    bool found = false;
    // Each carrier is copied, so edits go into kept, which then replaces the array. Order is kept,
    // and every carrier at HZ is changed or dropped, not only the first.
    for (auto c : carriers) {
        if (c["frequency_hz"].get<double>() == static_cast<double>(hz)) {
            found = true;
            if (remove) continue;
            c["forward"] = forward;
            // reflected changes only when given. Example: a carrier with reflected 5 keeps 5 after
            // "carrier ROOT HZ 200", and only forward becomes 200.
            if (a.size() == 4) c["reflected"] = reflected;
        }
        kept.push_back(c);
    }
    if (!found && remove) throw std::runtime_error("no carrier at " + a[1] + " Hz in the scene");
    if (!found)
        kept.push_back({{"frequency_hz", hz}, {"forward", forward}, {"reflected", reflected}});
    carriers = kept;
    writeScene(scene);
    return 0;
}

int cmdRf(const Args& a) {
    if (a.size() != 2) throw UsageError("rf takes ROOT FILE");
    useRoot(a[0], true);
    // Apart from being a JSON object, the settings are not checked; they are written back
    // indented.
    putFile(sim::kRfSettingsFile, readJsonFile(a[1]).dump(2) + "\n");
    return 0;
}

std::string levelText(const std::string& chip, unsigned line) {
    const int level = sim::gpioLevel(chip, line);
    // A negative level from gpioLevel is shown as "-".
    return level < 0 ? "-" : std::to_string(level);
}

int cmdShow(const Args& a) {
    if (a.size() != 1) throw UsageError("show takes ROOT only");
    useRoot(a[0], true);
    std::cout << "board " << zr::paths::simRoot().value() << "\n";
    std::cout << "alarm lines (gpiochip0):";
    for (unsigned line : kAlarmLines)
        std::cout << "  " << line << "=" << levelText(zr::paths::kAlarmGpioChip, line);
    std::cout << "\nalarm LED trigger: " << textOf(zr::paths::kAlarmLedTrigger)
              << "   red LED: " << textOf(zr::paths::kRedLedBrightness)
              << "   blue LED trigger: " << textOf(zr::paths::kBlueLedTrigger) << "\n";
    std::cout << "PTT pins (gpiochip2, 0 = keyed):";
    for (unsigned i = 0; i < kPttLines; ++i)
        std::cout << " " << (i + 1) << ":" << levelText(zr::paths::kPttGpioChip, i);
    std::cout << "\nkeys down:";
    const bool bits = zr::file::exists(zr::paths::resolve(zr::paths::kInputDevice) + ".keys");
    bool any = false;
    if (bits) {
        // Each code from 0 to KEY_MAX goes through keyDown, which reads the bitmap file again. A
        // code with one of the names in kKeys is printed by its name.
        for (std::uint16_t code = 0; code <= KEY_MAX; ++code) {
            if (!keyDown(code)) continue;
            any = true;
            std::string name = std::to_string(code);
            for (const auto& [keyName, keyCode] : kKeys)
                if (keyCode == code) name = keyName;
            std::cout << " " << name;
        }
    }
    std::cout << (any ? "" : " none") << "\n";
    const auto network = zr::file::readAll(zr::paths::resolve(zr::paths::kNetworkFile));
    const auto factory = zr::file::readAll(zr::paths::resolve(zr::paths::kDefaultNetworkFile));
    // "factory copy" means the live network file is byte-for-byte the factory one. "own" covers
    // any difference, and also the case where the factory file is missing.
    std::cout << "network file: "
              << (!network ? "missing" : (factory && *network == *factory ? "factory copy" : "own"))
              << "\n";
    std::cout << "scene:";
    const auto scene = currentScene();
    if (scene["carriers"].empty()) std::cout << " no carriers";
    std::cout << "\n";
    for (const auto& c : scene["carriers"]) {
        // Frequencies are shown in MHz, and a carrier without forward or reflected shows 0 for it.
        std::cout << "  " << c["frequency_hz"].get<double>() / 1e6 << " MHz  forward "
                  << c.value("forward", 0.0) << "  reflected " << c.value("reflected", 0.0) << "\n";
    }
    return 0;
}

}  // namespace

// Exit codes: 0 on success or help, 2 for an unknown command or a UsageError (followed by the
// usage text), 1 for any other failure.
int main(int argc, char** argv) {
    const std::map<std::string, std::function<int(const Args&)>> commands = {
        {"init", cmdInit},       {"key", cmdKey}, {"press", cmdPress},
        {"line", cmdLine},       {"ptt", cmdPtt}, {"scene", cmdScene},
        {"carrier", cmdCarrier}, {"rf", cmdRf},   {"show", cmdShow}};
    if (argc < 2) {
        usage();
        return 2;
    }
    const std::string name = argv[1];
    if (name == "-h" || name == "--help" || name == "help") {
        usage();
        return 0;
    }
    const auto command = commands.find(name);
    if (command == commands.end()) {
        std::cerr << "zr-sim: unknown command \"" << name << "\"\n\n";
        usage();
        return 2;
    }
    const Args args(argv + 2, argv + argc);
    try {
        // Every command takes ROOT first, so an empty argument list is a usage error before any
        // command runs.
        if (args.empty()) throw UsageError(name + " needs ROOT");
        return command->second(args);
    } catch (const UsageError& e) {
        std::cerr << "zr-sim: " << e.what() << "\n\n";
        usage();
        return 2;
    } catch (const boost::filesystem::filesystem_error& e) {
        // The library quotes the paths as they stand.
        std::cerr << "zr-sim: " << zr::text::forLog(e.what()) << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "zr-sim: " << e.what() << "\n";
        return 1;
    }
}
