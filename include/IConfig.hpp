#pragma once
// Base of every record read from or written to a JSON document, and the
// key reader that never fails: a missing or unusable key takes the caller's
// default and is reported in the log.

#include <cstdint>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>
#include <vector>

#include "Logger.hpp"

class IConfig {
public:
    virtual ~IConfig() = default;
};

// Where a JSON document comes from.
class JsonFileInterface {
public:
    virtual std::string read() = 0;

protected:
    ~JsonFileInterface() = default;
};

// Reads the first line of a file: the documents of the system are one line.
// A first line longer than a settings document may be reads as an empty
// text (no document); what follows the line is never read.
// The path is the system name; it is resolved (zr::paths::resolve) on every
// read, so callers pass e.g. zr::paths::kCalData unresolved.
class JsonFileReader : public JsonFileInterface {
public:
    explicit JsonFileReader(std::string path) : path_(std::move(path)) {}
    std::string read() override;

private:
    std::string path_;
};

namespace zr::json_detail {

[[noreturn]] void throwTypeError(const nlohmann::json& j, const char* expected);
[[noreturn]] void throwRangeError(const nlohmann::json& j);

// Integers take numbers and booleans: a floating value is truncated toward
// zero and every value is reduced to the width of T, as a plain cast of an
// integer would. A floating value beyond the 64-bit range has no such
// meaning (the cast would be undefined) and is refused.
template <typename T>
void convertInteger(const nlohmann::json& j, T& v) {
    using U = std::make_unsigned_t<T>;
    switch (j.type()) {
        case nlohmann::json::value_t::boolean:
            v = j.get<bool>() ? T{1} : T{0};
            return;
        case nlohmann::json::value_t::number_integer:
            v = static_cast<T>(static_cast<U>(j.get<std::int64_t>()));
            return;
        case nlohmann::json::value_t::number_unsigned:
            v = static_cast<T>(static_cast<U>(j.get<std::uint64_t>()));
            return;
        case nlohmann::json::value_t::number_float: {
            const double d = j.get<double>();
            if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) throwRangeError(j);
            v = static_cast<T>(static_cast<U>(static_cast<std::int64_t>(d)));
            return;
        }
        default:
            throwTypeError(j, "number");
    }
}

// How one member becomes a T. The JSON library's own conversion is right for
// strings, booleans and for every record with a from_json hook; integers go
// through convertInteger; doubles and vectors of doubles must refuse
// booleans, which the library would accept.
template <typename T>
struct Convert {
    static void from(const nlohmann::json& j, T& v) {
        if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
            convertInteger(j, v);
        } else {
            j.get_to(v);
        }
    }
};

template <>
struct Convert<double> {
    static void from(const nlohmann::json& j, double& v) {
        if (!j.is_number()) throwTypeError(j, "number");
        v = j.get<double>();
    }
};

template <>
struct Convert<std::vector<double>> {
    static void from(const nlohmann::json& j, std::vector<double>& v) {
        if (!j.is_array()) throwTypeError(j, "array");
        std::vector<double> out;
        out.reserve(j.size());
        for (const auto& e : j) {
            double d = 0.0;
            Convert<double>::from(e, d);
            out.push_back(d);
        }
        v = std::move(out);
    }
};

}  // namespace zr::json_detail

// Reads key `key` of `d` into `v`. Returns 0 when read, 1 when missing (the
// default is used, a warning is logged) and 2 when the member could not be
// converted (the default is used, the library's text goes to standard error
// on a line of its own and an error is logged).
template <typename T>
int check_add_json(const nlohmann::json& d, T& v, const std::string& key, const T& def) {
    try {
        if (d.is_object()) {
            const auto it = d.find(key);
            if (it != d.end()) {
                T value(def);
                zr::json_detail::Convert<T>::from(*it, value);
                v = std::move(value);
                return 0;
            }
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        v = def;
        LOG(error) << key << ":" << e.what();
        return 2;
    }
    v = def;
    LOG(warning) << key << ":default_val";
    return 1;
}
