#include "tools/CalibrationTools.hpp"

#include <boost/make_shared.hpp>
#include <cstdint>
#include <exception>
#include <functional>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>

#include "FileUtil.hpp"
#include "IConfig.hpp"
#include "Limits.hpp"
#include "Paths.hpp"
#include "TextSafety.hpp"
#include "rf/MultiChannelDevice.hpp"
#include "tools/ToolSupport.hpp"

namespace zr::tools {
namespace {

// Runs a tool body and turns its errors into the message and exit status.
int guarded(const char* program, const std::function<int()>& body) {
    try {
        return body();
    } catch (const UsageError& e) {
        std::cerr << program << ": " << e.what() << std::endl;
        return kExitUsage;
    } catch (const std::exception& e) {
        std::cerr << program << ": " << e.what() << std::endl;
        return kExitFailure;
    }
}

// Reads the calibration file, applies `change` and writes the file back, all
// under the editors' lock: two editors started together each see the file
// the other one wrote, so neither change is lost. A file that exists but is
// no usable document is refused before anything is printed: editing it would
// replace the unit's serial and coefficients by defaults.
void editCalibration(const std::function<void(CalDataMultiChannel&)>& change) {
    const std::string file = zr::paths::resolve(zr::paths::kCalData);
    const std::string named = zr::text::forLog(file);
    std::optional<zr::file::EditLock> lock;
    try {
        lock.emplace(file);
    } catch (const std::exception&) {
        std::cerr << "Failed to open file " << named << std::endl;
        throw;
    }
    CalDataMultiChannel calibration = ReadCalibrationForEdit(zr::paths::kCalData);
    change(calibration);
    std::cout << CalibrationDocument(calibration) << std::endl;
    bool attributesKept = false;
    try {
        attributesKept = WriteCalibrationFile(zr::paths::kCalData, calibration);
    } catch (const std::exception&) {
        std::cerr << "Failed to open file " << named << std::endl;
        throw;
    }
    if (!attributesKept) {
        std::cerr << "Note: the owner or group of " << named
                  << " could not be kept (only root can give a file away); its mode is kept"
                  << std::endl;
    }
    std::cout << "wrote cal data" << std::endl;
    CheckStandardOutput();
}

}  // namespace

int RunCoefficientEditor(const CoefficientGroup& group, int argc, char* argv[]) {
    if (static_cast<std::size_t>(argc - 1) < group.count) {
        std::cerr << group.notEnough << std::endl;
        return kExitUsage;
    }
    return guarded(group.program, [&] {
        // Every coefficient is checked before the file is read or written: a
        // typing error must not reach the unit's calibration as 0.0.
        std::vector<double> values;
        for (std::size_t j = 0; j < group.count; ++j) {
            const auto value = ParseWholeNumber(argv[j + 1]);
            if (!value) {
                throw UsageError("coefficient " + std::to_string(j + 1) + " \"" +
                                 std::string(argv[j + 1]) + "\" is not a finite number");
            }
            values.push_back(*value);
        }
        EchoCommandLine(argc, argv);
        editCalibration([&](CalDataMultiChannel& calibration) {
            // A short vector grows to the count; elements past it are kept.
            auto& coefficients = calibration.*group.field;
            for (std::size_t j = 0; j < group.count; ++j) {
                SetCoefficient(coefficients, j, values[j]);
                std::cout << values[j] << '\n';
            }
        });
        return 0;
    });
}

int RunIdentityEditor(int argc, char* argv[]) {
    if (argc - 1 < 3) {
        std::cerr << "Not enough arguments." << std::endl;
        return kExitUsage;
    }
    return guarded("yaskel", [&] {
        // Only what the reader keeps as it stands: a text that it cut or
        // cleaned would differ from what was set, and the next edit of
        // another group would write the changed text back.
        const char* names[] = {"calibration date", "model", "serial number"};
        for (int k = 0; k < 3; ++k) {
            const std::string text = argv[k + 1];
            if (text.size() > zr::limits::kNameBytes) {
                throw UsageError(std::string("the ") + names[k] + " is longer than " +
                                 std::to_string(zr::limits::kNameBytes) + " bytes");
            }
            if (IdentityTextAsRead(text) != text) {
                throw UsageError(std::string("the ") + names[k] +
                                 " is not valid UTF-8 text free of NUL and Unicode "
                                 "noncharacters");
            }
        }
        EchoCommandLine(argc, argv);
        editCalibration([&](CalDataMultiChannel& calibration) {
            calibration.Cal_Date = argv[1];
            calibration.Model = argv[2];
            calibration.Serial = argv[3];
        });
        return 0;
    });
}

int RunGainDacTool(int argc, char* argv[]) {
    if (argc < 2) {
        std::cerr << "Not enough arguments." << std::endl;
        return kExitUsage;
    }
    return guarded("fendro", [&] {
        EchoCommandLine(argc, argv);
        JsonFileReader source(zr::paths::kCalData);
        CalDataMultiChannel calibration(source);
        auto device = boost::make_shared<MultiChannelDevice>(&calibration);

        // The low 16 bits: 70000 gives 4464, -1 gives 65535.
        const int value = ParseLeadingInt(argv[1], "the DAC count");
        const auto count = static_cast<std::uint16_t>(static_cast<unsigned>(value) & 0xFFFFu);
        std::uint16_t readBack = 0;
        try {
            readBack = device->SetVgaCounts(count);
        } catch (const std::logic_error&) {
            // The conversion errors of the read-back (std::invalid_argument,
            // std::out_of_range).
            throw std::runtime_error("cannot read the gain DAC back from " +
                                     zr::text::forLog(zr::paths::resolve(zr::paths::kGainDac)));
        }
        // A DAC file that could not be written keeps its old count.
        if (readBack != count) {
            throw std::runtime_error("the gain DAC holds " + std::to_string(readBack) +
                                     " after writing " + std::to_string(count));
        }
        std::cout << "Wrote Counts" << std::endl;
        CheckStandardOutput();
        return 0;
    });
}

}  // namespace zr::tools
