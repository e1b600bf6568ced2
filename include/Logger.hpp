#pragma once
// The process-wide logger `slg` and its set-up class `Logger`.
//
// Log with the LOG statement:  LOG(warning) << "Settings:AlarmDelay:" << delay;
// The operands are evaluated only when the record passes the filter.

#include <boost/log/attributes/constant.hpp>
#include <boost/log/sources/global_logger_storage.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/sources/severity_logger.hpp>
#include <boost/log/trivial.hpp>
#include <boost/log/utility/manipulators/add_value.hpp>
#include <chrono>
#include <string>

#include "TimeBits.hpp"

// The service logs from four threads, so the logger takes the thread-safe form.
BOOST_LOG_GLOBAL_LOGGER(
    slg, boost::log::sources::severity_logger_mt<boost::log::trivial::severity_level>)

#define LOG(severity)                                                  \
    BOOST_LOG_SEV(::slg::get(), ::boost::log::trivial::severity)       \
        << ::boost::log::add_value("File", std::string(__FILE__))      \
        << ::boost::log::add_value("Line", static_cast<int>(__LINE__)) \
        << ::boost::log::add_value("Function", std::string(__func__))

class Logger {
public:
    Logger();
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    void addConsoleSink(bool withSourceLocation);
    // `path` is the system name (resolved when the file is opened). The file
    // keeps one previous generation beside it ("<path>.1"): a rotation or a
    // restart moves the current file there instead of erasing the records
    // that may explain a crash. A file that cannot be opened is reported once
    // on stderr and the other sinks carry on; the open is tried again with a
    // later record, at most once per zr::log::kOpenRetryInterval.
    void addFileSink(const std::string& path);
    void setSeverityFilter(int level);
    static void removeAllSinks();
    static void disableLogging();

private:
    static void addCommonAttributes();
};

namespace zr::log {
// Rotation limit of the log file (characters written plus the next record).
inline constexpr std::size_t kRotationSize = 1048576;
// Least time between two attempts to open a log file that could not be opened.
inline constexpr std::chrono::seconds kOpenRetryInterval{3};
}  // namespace zr::log
