#include "Logger.hpp"

#include <boost/core/null_deleter.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/log/attributes/clock.hpp>
#include <boost/log/attributes/counter.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/log/support/date_time.hpp>
#include <boost/make_shared.hpp>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <fstream>
#include <iostream>
#include <locale>

#include "FileUtil.hpp"
#include "Paths.hpp"

BOOST_LOG_GLOBAL_LOGGER_DEFAULT(
    slg, boost::log::sources::severity_logger_mt<boost::log::trivial::severity_level>)

namespace logging = boost::log;
namespace sinks = boost::log::sinks;
namespace expr = boost::log::expressions;
namespace attrs = boost::log::attributes;
using boost::log::trivial::severity_level;

namespace {

BOOST_LOG_ATTRIBUTE_KEYWORD(a_record_id, "RecordID", unsigned int)
BOOST_LOG_ATTRIBUTE_KEYWORD(a_timestamp, "TimeStamp", boost::posix_time::ptime)
BOOST_LOG_ATTRIBUTE_KEYWORD(a_severity, "Severity", severity_level)
BOOST_LOG_ATTRIBUTE_KEYWORD(a_file, "File", std::string)
BOOST_LOG_ATTRIBUTE_KEYWORD(a_line, "Line", int)
BOOST_LOG_ATTRIBUTE_KEYWORD(a_function, "Function", std::string)

// The start of the next local day, as seen now (faketime-friendly: it uses
// the C library's clock and time zone).
std::time_t nextLocalMidnight(std::time_t now) {
    std::tm tm{};
    localtime_r(&now, &tm);
    tm.tm_hour = 0;
    tm.tm_min = 0;
    tm.tm_sec = 0;
    tm.tm_mday += 1;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// Text file backend that rotates when the next record would bring the file to
// the rotation size, and when local time has passed midnight. Rotation (and
// the first open of the process) moves the current file to "<path>.1" and
// starts a fresh one, so about two files' worth of records are kept.
class RotatingFileBackend
    : public sinks::basic_formatted_sink_backend<char, sinks::synchronized_feeding> {
public:
    explicit RotatingFileBackend(std::string path) : path_(std::move(path)) {}

    void consume(const logging::record_view&, const std::string& message) {
        // After a failed open, try again at a bounded pace (a log partition
        // mounted late), not on every record.
        if (failed_ && std::chrono::steady_clock::now() < retryAt_) return;
        // The line break counts: the file never reaches the rotation size.
        const std::size_t length = message.size() + (needsNewline(message) ? 1 : 0);
        const std::time_t now = std::time(nullptr);
        if (file_.is_open()) {
            // A clock set back (time sync at boot) must not postpone the next
            // midnight rotation by the size of the jump.
            if (now < openedAt_) {
                openedAt_ = now;
                rotateAt_ = nextLocalMidnight(now);
            }
            if (written_ + length >= zr::log::kRotationSize || now >= rotateAt_) file_.close();
        }
        if (!file_.is_open() && !open(now)) return;
        file_ << message;
        if (needsNewline(message)) file_ << '\n';
        file_.flush();
        written_ += length;
    }

private:
    static bool needsNewline(const std::string& m) { return m.empty() || m.back() != '\n'; }

    bool open(std::time_t now) {
        const std::string path = zr::paths::resolve(path_);
        const auto slash = path.find_last_of('/');
        if (slash != std::string::npos && slash > 0)
            zr::file::makeDirectories(path.substr(0, slash));
        if (zr::file::exists(path)) {
            try {
                zr::file::moveAside(path, ".1");
            } catch (const std::exception&) {
                // Not a regular file (a link to /dev/null to keep no log):
                // it is written through as it stands.
            }
        }
        file_.clear();
        file_.open(path, std::ios::out | std::ios::trunc);
        if (!file_.is_open()) {
            // Logging must never stop the program: say it once per outage,
            // keep the console, and try again later.
            if (!failed_) {
                std::cerr << "Logger: cannot open log file " << path
                          << ", logging to the console only" << std::endl;
            }
            failed_ = true;
            retryAt_ = std::chrono::steady_clock::now() + zr::log::kOpenRetryInterval;
            return false;
        }
        if (failed_) {
            std::cerr << "Logger: log file " << path << " open again" << std::endl;
            failed_ = false;
        }
        written_ = 0;
        openedAt_ = now;
        rotateAt_ = nextLocalMidnight(now);
        return true;
    }

    std::string path_;
    std::ofstream file_;
    std::size_t written_ = 0;
    std::time_t openedAt_ = 0;
    std::time_t rotateAt_ = 0;
    bool failed_ = false;
    std::chrono::steady_clock::time_point retryAt_{};
};

}  // namespace

Logger::Logger() {
    std::locale::global(std::locale::classic());
    addCommonAttributes();
}

Logger::~Logger() {
    logging::core::get()->flush();
    removeAllSinks();
}

void Logger::addCommonAttributes() {
    auto core = logging::core::get();
    core->add_global_attribute("TimeStamp", attrs::local_clock());
    core->add_global_attribute("RecordID", attrs::counter<unsigned int>(0));
}

void Logger::addConsoleSink(bool withSourceLocation) {
    using Sink = sinks::synchronous_sink<sinks::text_ostream_backend>;
    auto backend = boost::make_shared<sinks::text_ostream_backend>();
    backend->add_stream(boost::shared_ptr<std::ostream>(&std::clog, boost::null_deleter()));
    backend->auto_flush(true);
    backend->set_auto_newline_mode(sinks::auto_newline_mode::always_insert);
    auto sink = boost::make_shared<Sink>(backend);
    if (withSourceLocation) {
        sink->set_formatter(expr::stream << "@" << a_file << "(" << a_line << ") " << a_function
                                         << "\n"
                                         << "[" << a_record_id << "] "
                                         << "[" << a_timestamp << "] "
                                         << "[" << a_severity << "] " << expr::smessage);
    } else {
        sink->set_formatter(expr::stream
                            << a_record_id
                            << expr::format_date_time(a_timestamp, "%Y-%m-%d %H:%M:%S.%f")
                            << a_severity << expr::smessage);
    }
    logging::core::get()->add_sink(sink);
}

void Logger::addFileSink(const std::string& path) {
    using Sink = sinks::synchronous_sink<RotatingFileBackend>;
    auto sink = boost::make_shared<Sink>(boost::make_shared<RotatingFileBackend>(path));
    sink->set_formatter(expr::format("[%1%] [%2%] [%3%] %4%") % a_record_id %
                        expr::format_date_time(a_timestamp, "%Y-%m-%d %H:%M:%S.%f") % a_severity %
                        expr::smessage);
    logging::core::get()->add_sink(sink);
}

void Logger::setSeverityFilter(int level) {
    logging::core::get()->set_filter(expr::has_attr(a_severity) &&
                                     a_severity >= static_cast<severity_level>(level));
}

void Logger::removeAllSinks() {
    logging::core::get()->remove_all_sinks();
}

void Logger::disableLogging() {
    logging::core::get()->set_logging_enabled(false);
}
