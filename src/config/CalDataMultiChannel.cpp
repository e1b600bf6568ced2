/*
 * Loads, checks and writes the calibration record. A record comes from a JsonFileInterface source.
 * Text that is not JSON gives all defaults; otherwise from_json takes each member or its default,
 * then cuts the identity texts to what the bus carries. The factory path runs in three steps:
 * CalibrationFileProblem vets an existing file, ReadCalibrationForEdit builds the record from a
 * single read and puts back the identity texts as stored, and WriteCalibrationFile vets the file
 * again, refuses non-finite coefficients and replaces the file with the compact document. The
 * constructors, SetDefaults and from_json all copy the default vectors from function-local
 * statics.
 */
#include "config/CalDataMultiChannel.hpp"

#include <cmath>
#include <optional>
#include <stdexcept>

#include "FileUtil.hpp"
#include "Limits.hpp"
#include "Logger.hpp"
#include "Paths.hpp"
#include "TextSafety.hpp"

// SetDefaults and the fallback in from_json both use these, so a missing identity member reads the
// same as a reset record.
const std::string DefaultCalModel = "ZR20";
const std::string DefaultCalSerial = "503917268";
const std::string DefaultCalDate = "2020-03-16T12:00:00";

namespace {

// Returns a reference to one const static; each caller copies it into its own vector.
const std::vector<double>& defaultVgain() {
    static const std::vector<double> v{1456.63917,      -10.1924028,     0.0623996241,
                                       -0.000234375871, 5.61494147e-07,  -8.56901389e-10,
                                       8.01321815e-13,  -4.16524438e-16, 9.18582368e-20};
    return v;
}

// Five entries, matching kBrisolCoefficients, while the other three defaults hold nine.
const std::vector<double>& defaultBrisol() {
    static const std::vector<double> v{0.78, 0.0047, 3.7e-05, 0.0, 0.0};
    return v;
}

// NEMBRA and TOVRIN: unity gain, no frequency dependence.
const std::vector<double>& defaultCalPolynomial() {
    static const std::vector<double> v{1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    return v;
}

// Gives a reason text when `key` is present but zr::json_detail::Convert<T> throws while reading
// it into a T. Gives nothing when the key is absent or converts; the converted value is discarded.
template <typename T>
std::optional<std::string> unusableMember(const nlohmann::json& doc, const char* key) {
    const auto it = doc.find(key);
    if (it == doc.end()) return std::nullopt;
    try {
        T value{};
        zr::json_detail::Convert<T>::from(*it, value);
    } catch (const std::exception& e) {
        return std::string("member ") + key + ": " + e.what();
    }
    return std::nullopt;
}

// Why the first line of an existing calibration file is not a document that
// the reader takes as it stands (nothing when it is one). Missing members
// are fine: the reader completes them with defaults and nothing is lost.
std::optional<std::string> documentProblem(const std::string& line) {
    // accept reports malformed text without throwing, so the parse that follows cannot fail.
    if (!nlohmann::json::accept(line)) return "its first line is not one JSON value";
    const auto doc = nlohmann::json::parse(line);
    if (!doc.is_object()) return "its first line is not a JSON object";
    // Only the member types are checked. An identity text that the reader would cut or clean still
    // counts as usable, because ReadCalibrationForEdit puts it back as stored.
    for (const char* key : {"Model", "Serial", "Cal_Date"}) {
        if (auto p = unusableMember<std::string>(doc, key)) return p;
    }
    if (auto p = unusableMember<bool>(doc, "Expander_Board")) return p;
    for (const char* key : {"VGAIN", "BRISOL", "NEMBRA", "TOVRIN"}) {
        if (auto p = unusableMember<std::vector<double>>(doc, key)) return p;
    }
    return std::nullopt;
}

}  // namespace

// The initializer list fills the vectors with the defaults and SetDefaults then sets every member,
// so both paths agree.
CalDataMultiChannel::CalDataMultiChannel()
    : VGAIN(defaultVgain()),
      BRISOL(defaultBrisol()),
      NEMBRA(defaultCalPolynomial()),
      TOVRIN(defaultCalPolynomial()) {
    SetDefaults();
}

// The vectors hold the defaults before the source is read, whichever branch follows.
CalDataMultiChannel::CalDataMultiChannel(JsonFileInterface& source)
    : VGAIN(defaultVgain()),
      BRISOL(defaultBrisol()),
      NEMBRA(defaultCalPolynomial()),
      TOVRIN(defaultCalPolynomial()) {
    const std::string text = source.read();
    // Empty or malformed text, such as a truncated file, is logged and yields a full default
    // record instead of a throw.
    if (!nlohmann::json::accept(text)) {
        LOG(error) << "CalDataMultiChannel:Invalid_Json_Source";
        SetDefaults();
        return;
    }
    from_json(nlohmann::json::parse(text), *this);
}

void CalDataMultiChannel::SetDefaults() {
    Model = DefaultCalModel;
    Serial = DefaultCalSerial;
    Cal_Date = DefaultCalDate;
    Expander_Board = false;
    VGAIN = defaultVgain();
    BRISOL = defaultBrisol();
    NEMBRA = defaultCalPolynomial();
    TOVRIN = defaultCalPolynomial();
}

// Each member takes the document's value or the default given here. These defaults match
// SetDefaults.
void from_json(const nlohmann::json& j, CalDataMultiChannel& c) {
    check_add_json(j, c.Model, "Model", DefaultCalModel);
    check_add_json(j, c.Serial, "Serial", DefaultCalSerial);
    check_add_json(j, c.Cal_Date, "Cal_Date", DefaultCalDate);
    check_add_json(j, c.Expander_Board, "Expander_Board", false);
    check_add_json(j, c.VGAIN, "VGAIN", defaultVgain());
    check_add_json(j, c.BRISOL, "BRISOL", defaultBrisol());
    check_add_json(j, c.NEMBRA, "NEMBRA", defaultCalPolynomial());
    check_add_json(j, c.TOVRIN, "TOVRIN", defaultCalPolynomial());
    // The identity goes out on the bus, which drops a connection that sends
    // a text it refuses.
    for (auto [text, key] : {std::pair{&c.Model, "Model"}, std::pair{&c.Serial, "Serial"},
                             std::pair{&c.Cal_Date, "Cal_Date"}}) {
        // A text holding a NUL, or longer than kNameBytes bytes, is replaced by its cleaned and
        // cut form, with one warning naming the key; an unchanged text logs nothing.
        std::string safe = IdentityTextAsRead(*text);
        if (safe != *text) {
            LOG(warning) << key << ": text changed to what the bus carries (at most "
                         << zr::limits::kNameBytes << " bytes of valid UTF-8)";
            *text = std::move(safe);
        }
    }
}

void to_json(nlohmann::json& j, const CalDataMultiChannel& c) {
    // nlohmann::json objects keep their keys sorted, so the order written here does not set the
    // output order.
    j = nlohmann::json{{"Model", c.Model},       {"Serial", c.Serial},
                       {"Cal_Date", c.Cal_Date}, {"Expander_Board", c.Expander_Board},
                       {"VGAIN", c.VGAIN},       {"BRISOL", c.BRISOL},
                       {"NEMBRA", c.NEMBRA},     {"TOVRIN", c.TOVRIN}};
}

bool operator==(const CalDataMultiChannel& a, const CalDataMultiChannel& b) {
    // Vectors must match in length as well as in values: {1.0} and {1.0, 0.0} are unequal,
    // although CoefficientAt reads the same numbers from both.
    return a.Model == b.Model && a.Serial == b.Serial && a.Cal_Date == b.Cal_Date &&
           a.Expander_Board == b.Expander_Board && a.VGAIN == b.VGAIN && a.BRISOL == b.BRISOL &&
           a.NEMBRA == b.NEMBRA && a.TOVRIN == b.TOVRIN;
}

bool operator!=(const CalDataMultiChannel& a, const CalDataMultiChannel& b) {
    return !(a == b);
}

void SetCoefficient(std::vector<double>& v, std::size_t index, double value) {
    // Example: a vector of size 5 with index 7 is resized to 8, with 0.0 at 5 and 6, and then
    // element 7 is set; with index 2 it is only overwritten.
    if (index >= v.size()) v.resize(index + 1, 0.0);
    v[index] = value;
}

std::string CalibrationDocument(const CalDataMultiChannel& c) {
    // dump() with no indent gives one compact line. Its default strict error handler throws
    // json::type_error on a text that is not valid UTF-8.
    return nlohmann::json(c).dump();
}

std::string IdentityTextAsRead(const std::string& text) {
    // Cleaning comes first and cutting after, so the byte bound applies to the cleaned text.
    return zr::text::cutUtf8(zr::text::dbusSafe(text), zr::limits::kNameBytes);
}

std::optional<std::string> CalibrationFileProblem(const std::string& path) {
    // A missing file counts as no problem, which lets the first write create it.
    const std::string file = zr::paths::resolve(path);
    if (!zr::file::exists(file)) return std::nullopt;
    if (const auto kind = zr::file::nonRegularKind(file))
        return "it is " + *kind + ", not a regular file";
    // The reader's bound: a longer first line is no document to it.
    const auto line = zr::file::readFirstLineBounded(file, zr::limits::kSettingsFileBytes);
    // Read passes the line to documentProblem. Unreadable, and any status not listed, falls
    // through to the final message.
    switch (line.status) {
        case zr::file::BoundedText::Status::Read:
            return documentProblem(line.text);
        case zr::file::BoundedText::Status::TooLarge:
            return "its first line is longer than " +
                   std::to_string(zr::limits::kSettingsFileBytes) + " bytes";
        case zr::file::BoundedText::Status::Unreadable:
            break;
    }
    return std::string("it cannot be read");
}

namespace {

// Remembers the text that the record was built from.
class RememberingSource final : public JsonFileInterface {
public:
    explicit RememberingSource(const std::string& path) : reader_(path) {}
    // Keeps exactly the text the record was parsed from. The identity texts below therefore come
    // from that same text and not from a second read of a file that may have changed meanwhile.
    std::string read() override { return text = reader_.read(); }
    std::string text;

private:
    JsonFileReader reader_;
};

}  // namespace

CalDataMultiChannel ReadCalibrationForEdit(const std::string& path) {
    // Checked before reading, so an unusable file throws instead of yielding a default record that
    // a later write would store.
    if (const auto problem = CalibrationFileProblem(path)) {
        throw std::runtime_error("refusing to edit the calibration file " +
                                 zr::text::forLog(zr::paths::resolve(path)) + ": " + *problem +
                                 "; its serial and coefficients would be replaced by defaults. "
                                 "Repair or remove it first.");
    }
    RememberingSource source(path);
    CalDataMultiChannel record(source);
    // Text that is not a JSON object already produced the defaults, which are returned unchanged.
    if (!nlohmann::json::accept(source.text)) return record;
    const auto doc = nlohmann::json::parse(source.text);
    if (!doc.is_object()) return record;
    for (auto [text, key] : {std::pair{&record.Model, "Model"},
                             std::pair{&record.Serial, "Serial"},
                             std::pair{&record.Cal_Date, "Cal_Date"}}) {
        const auto it = doc.find(key);
        // Only string members are taken back; a member of another type keeps what from_json set. A
        // Model longer than kNameBytes therefore stays whole here although the reader would cut
        // it.
        if (it != doc.end() && it->is_string()) *text = it->get<std::string>();
    }
    return record;
}

bool WriteCalibrationFile(const std::string& path, const CalDataMultiChannel& c) {
    const std::string file = zr::paths::resolve(path);
    const std::string named = zr::text::forLog(file);
    // Checked again here because this function can also be called on a record that did not come
    // from ReadCalibrationForEdit.
    if (const auto problem = CalibrationFileProblem(path)) {
        throw std::runtime_error("Refusing to replace the calibration file " + named + ": " +
                                 *problem +
                                 "; its serial and coefficients would be lost. Repair or "
                                 "remove it first.");
    }
    // JSON has no NaN or infinity: such a coefficient would be written as null
    // and the whole vector read back as its defaults, with every later write
    // refused. Refuse it here instead.
    const std::pair<const char*, const std::vector<double>*> vectors[] = {
        {"VGAIN", &c.VGAIN}, {"BRISOL", &c.BRISOL}, {"NEMBRA", &c.NEMBRA}, {"TOVRIN", &c.TOVRIN}};
    // Example: BRISOL {0.78, NaN} is refused with BRISOL[1] named, before the file is touched.
    for (const auto& [name, values] : vectors) {
        for (std::size_t k = 0; k < values->size(); ++k) {
            if (!std::isfinite((*values)[k])) {
                throw std::runtime_error(std::string("Refusing to write the calibration file ") +
                                         named + ": " + name + "[" + std::to_string(k) +
                                         "] is not a finite number");
            }
        }
    }
    std::string document;
    try {
        document = CalibrationDocument(c);
    } catch (const nlohmann::json::exception& e) {
        // For instance a text that is not valid UTF-8.
        throw std::runtime_error("Failed to write the calibration file " + named + ": " + e.what());
    }
    // The result is returned unchanged; false means the old mode, owner or group could not be
    // kept.
    return zr::file::replaceKeepingAttributes(file, document);
}
