#pragma once
// The calibration record: identity of the sensor, the expander flag and the
// coefficient vectors of the RF front end, read from the one-line calibration
// document and written back whole by the factory tools.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "IConfig.hpp"

extern const std::string DefaultCalModel;
extern const std::string DefaultCalSerial;
extern const std::string DefaultCalDate;

// How many coefficients the users of each vector evaluate. The defaults have
// exactly these lengths; a document may hold fewer or more.
inline constexpr std::size_t kVgainCoefficients = 9;
inline constexpr std::size_t kBrisolCoefficients = 5;
inline constexpr std::size_t kNembraCoefficients = 9;
inline constexpr std::size_t kTovrinCoefficients = 9;

class CalData : public IConfig {
public:
    std::string Model;
    std::string Serial;
    std::string Cal_Date;

    ~CalData() override = default;
    virtual void SetDefaults() = 0;
};

class CalDataMultiChannel : public CalData {
public:
    std::vector<double> VGAIN;
    std::vector<double> BRISOL;
    std::vector<double> NEMBRA;
    std::vector<double> TOVRIN;
    bool Expander_Board = false;

    CalDataMultiChannel();
    // Reads the document from the source's text; anything unusable takes its
    // default (never throws for bad content).
    explicit CalDataMultiChannel(JsonFileInterface& source);
    ~CalDataMultiChannel() override = default;

    void SetDefaults() override;
};

void from_json(const nlohmann::json& j, CalDataMultiChannel& c);
void to_json(nlohmann::json& j, const CalDataMultiChannel& c);

bool operator==(const CalDataMultiChannel& a, const CalDataMultiChannel& b);
bool operator!=(const CalDataMultiChannel& a, const CalDataMultiChannel& b);

// Coefficient `index` of a vector read from a document, which may be shorter
// than its fixed count: a missing coefficient counts as 0.0.
inline double CoefficientAt(const std::vector<double>& v, std::size_t index) {
    return index < v.size() ? v[index] : 0.0;
}

// Stores coefficient `index` in place, first growing a short vector with 0.0;
// elements after it are kept.
void SetCoefficient(std::vector<double>& v, std::size_t index, double value);

// The calibration document of the record: one line, compact, members in
// ascending byte order of their keys, no trailing line break.
std::string CalibrationDocument(const CalDataMultiChannel& c);

// An identity text (model, serial, calibration date) as the reader keeps it:
// what the bus carries, at most zr::limits::kNameBytes bytes of valid UTF-8
// without NUL or noncharacters.
std::string IdentityTextAsRead(const std::string& text);

// Why the calibration file `path` (a system name, resolved here) must not be
// replaced by a record read from it: it exists but cannot be read, its first
// line is longer than the reader takes, or that line is not a document that
// the reader takes as it stands. Nothing when the file is missing or usable
// (missing members are fine).
std::optional<std::string> CalibrationFileProblem(const std::string& path);

// The calibration file `path` (a system name) as an editor starts from it:
// the record as the reader builds it (the defaults for a missing file), but
// with the identity texts exactly as the document holds them, even where the
// reader would cut or clean them: an editor changes its own group only.
// Throws std::runtime_error, before reading further, when the file exists but
// is unusable (CalibrationFileProblem). Call under a zr::file::EditLock of
// the file, held until the record has been written.
CalDataMultiChannel ReadCalibrationForEdit(const std::string& path);

// Replaces the calibration file `path` (a system name, resolved here) with
// the record's document, atomically, keeping the old file's mode, owner and
// group (zr::file::replaceKeepingAttributes); false when the owner or group
// could not be kept. Throws std::runtime_error when the file cannot be
// written or the caller may not write it, and refuses (also
// std::runtime_error) to replace an existing file that is not a valid
// calibration document: the record would then hold defaults in place of the
// unit's own serial and coefficients.
bool WriteCalibrationFile(const std::string& path, const CalDataMultiChannel& c);
