#include "Logger.hpp"

#include <boost/core/null_deleter.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/format.hpp>
#include <boost/log/attributes/clock.hpp>
#include <boost/log/attributes/counter.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/log/support/date_time.hpp>
#include <boost/make_shared.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <iostream>
#include <locale>
#include <optional>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FileUtil.hpp"
#include "Paths.hpp"
#include "TextSafety.hpp"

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

// The file sink's record form, shared with the notes the backend writes
// itself.
constexpr const char* kFileRecordFormat = "[%1%] [%2%] [%3%] %4%";
constexpr const char* kFileStampFormat = "%Y-%m-%d %H:%M:%S.%f";

// Text file backend that rotates when the next record would bring the file to
// the rotation size, and when local time has passed midnight. Rotation (and
// the first open of the process) moves the current file to "<path>.1" and
// starts a fresh one, so about two files' worth of records are kept.
//
// Only a regular file (or a character device, a link to /dev/null to keep no
// log) is ever written: a FIFO would block the program in open or in a
// write, a block device is a partition named by mistake, so these, a socket
// or a directory at the path stay as they are and the records go to the
// other sinks only. Each open is non-blocking for that reason, and the kind
// is checked on the open descriptor. A character device stays non-blocking:
// a terminal nobody reads (or one held by flow control) must not stop every
// thread that logs, so what it does not take at once is lost and counted.
//
// Records go to the file's end whatever was done to it meanwhile (emptied to
// free space, copied and cut by a rotation tool): the file is opened for
// appending, so no record lands at an old offset behind a run of NUL bytes.
//
// Every line of the file is one whole record: a record that could not be
// written whole (a full partition) is cut off again. Records that do not
// reach the file (a failed write or a file that cannot be opened) are
// counted, and the first record that reaches it again says how many.
class RotatingFileBackend
    : public sinks::basic_formatted_sink_backend<char, sinks::synchronized_feeding> {
public:
    explicit RotatingFileBackend(std::string path) : path_(std::move(path)) {}
    ~RotatingFileBackend() { closeFile(); }

    void consume(const logging::record_view&, const std::string& message) {
        // After a failed open, try again at a bounded pace (a log partition
        // mounted late), not on every record.
        if (failed_ && std::chrono::steady_clock::now() < retryAt_) return countLost();
        // The line break counts: the file never reaches the rotation size.
        const std::size_t length = message.size() + (needsNewline(message) ? 1 : 0);
        const std::time_t now = std::time(nullptr);
        if (fd_ >= 0) {
            // A clock set back (time sync at boot) must not postpone the next
            // midnight rotation by the size of the jump.
            if (now < openedAt_) {
                openedAt_ = now;
                rotateAt_ = nextLocalMidnight(now);
            }
            if (written_ + length >= zr::log::kRotationSize || now >= rotateAt_) closeFile();
        }
        if (fd_ < 0 && !open(now)) return countLost();
        // What the backend has to say goes in the same write as the record,
        // so that a failed write takes all of it back: the count of lost
        // records before the record, other notes after the record that
        // opened the file. A record a device took only in part left its line
        // open: the text then starts a line of its own.
        std::string text = torn_ ? "\n" : "";
        if (lost_ > 0) text += noteRecord("error", lostNote());
        text += message;
        if (needsNewline(message)) text += '\n';
        if (!note_.empty()) text += noteRecord(noteSeverity_, note_);
        if (!write(text)) return countLost();
        lost_ = 0;
        writeError_ = 0;
        note_.clear();
    }

private:
    static bool needsNewline(const std::string& m) { return m.empty() || m.back() != '\n'; }

    void closeFile() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // All of `text` or nothing of it stays in a regular file. A device that
    // would block (EAGAIN) fails the write like a full partition.
    bool write(const std::string& text) {
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                const int err = n < 0 ? errno : EIO;
                if (done > 0) cutBack(done);
                writeFailed(err);
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        torn_ = false;
        written_ += done;
        if (regular_) {
            // Appending leaves the offset at the file's end: what the file
            // holds now, less when it was emptied meanwhile, and then no
            // more counts towards the rotation than the file holds.
            const off_t end = ::lseek(fd_, 0, SEEK_CUR);
            if (end >= 0) fileSize_ = static_cast<std::size_t>(end);
            written_ = std::min(written_, fileSize_);
        }
        return true;
    }

    // Takes a torn record (its first `done` bytes went in) out of a regular
    // file again, so that the next one starts a line of its own. The record
    // began `done` bytes before the offset, wherever the file's end was
    // then; a file emptied meanwhile is not cut, as the cut must never
    // lengthen it. A device keeps what it took.
    void cutBack(std::size_t done) {
        if (!regular_) {
            torn_ = true;
            return;
        }
        const off_t end = ::lseek(fd_, 0, SEEK_CUR);
        struct stat st {};
        if (end < 0 || ::fstat(fd_, &st) != 0) return closeFile();
        const off_t start = end - std::min(static_cast<off_t>(done), end);
        if (st.st_size > start && ::ftruncate(fd_, start) != 0) {
            // The cut failed: the torn record stays, so the file is opened
            // anew (moved aside) with the next record.
            closeFile();
        }
    }

    // A record that did not reach the file; the first of an episode keeps
    // where it was meant to go and why it did not get there.
    void countLost() {
        if (lost_++ > 0) return;
        lostWhere_ = missedWhere_;
        lostWhy_ = missedWhy_;
    }
    void missed(std::string where, std::string why) {
        missedWhere_ = std::move(where);
        missedWhy_ = std::move(why);
    }

    // One line on standard error per episode; the records go on to the
    // other sinks, and the file says how many it lost once it takes records
    // again.
    void writeFailed(int err) {
        missed(openedPath_, std::strerror(err));
        if (writeError_ != 0) return;
        writeError_ = err;
        std::cerr << "Logger: cannot write to log file " << zr::text::forLog(openedPath_) << ": "
                  << std::strerror(err) << "; its records are lost until it can be written again"
                  << std::endl;
    }

    std::string lostNote() const {
        return "Logger: " + std::to_string(lost_) + (lost_ == 1 ? " record" : " records") +
               " could not be written to " + zr::text::forLog(lostWhere_) + " and " +
               (lost_ == 1 ? "is" : "are") + " lost: " + lostWhy_;
    }

    // Logging must never stop the program: say it once per outage, keep the
    // console, and try again later. `path` and `reason` go with the count of
    // the records lost meanwhile.
    bool fail(const std::string& why, const std::string& path, const std::string& reason) {
        missed(path, reason);
        if (!failed_) std::cerr << why << std::endl;
        failed_ = true;
        retryAt_ = std::chrono::steady_clock::now() + zr::log::kOpenRetryInterval;
        return false;
    }

    bool open(std::time_t now) {
        const std::string path = zr::paths::resolve(path_);
        const std::string shown = zr::text::forLog(path);
        const auto slash = path.find_last_of('/');
        if (slash != std::string::npos && slash > 0)
            zr::file::makeDirectories(path.substr(0, slash));

        // Why the last file could not be moved to "<path>.1": it is then kept
        // and appended to at start-up, cut at a rotation.
        std::string blocked;
        try {
            if (const auto kind = zr::file::nonRegularKind(path)) {
                if (neverWritten(*kind)) return refuse(path, *kind);
            } else if (zr::file::exists(path)) {
                zr::file::moveAside(path, ".1");
            }
        } catch (const std::exception& e) {
            blocked = e.what();
        }
        const bool keepLast = !blocked.empty() && !openedOnce_;
        const int fd = ::open(path.c_str(),
                              O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
                                  (keepLast ? 0 : O_TRUNC),
                              0644);
        if (fd < 0) {
            const int err = errno;
            // ENXIO: a FIFO without a reader or a socket came in meanwhile.
            std::optional<std::string> kind;
            try {
                kind = zr::file::nonRegularKind(path);
            } catch (const std::exception&) {
            }
            if (kind && neverWritten(*kind)) return refuse(path, *kind);
            return fail("Logger: cannot open log file " + shown + ": " + std::strerror(err) +
                            ", logging to the console only",
                        path, std::strerror(err));
        }
        // A FIFO that came in meanwhile and has a reader opens without
        // waiting, but its writes could still block; a block device that
        // came in meanwhile is closed unwritten.
        struct stat st {};
        if (::fstat(fd, &st) != 0 || S_ISFIFO(st.st_mode) || S_ISBLK(st.st_mode)) {
            ::close(fd);
            return refuse(path, zr::file::kindOf(st.st_mode));
        }
        if (failed_) {
            std::cerr << "Logger: log file " << shown << " open again" << std::endl;
            failed_ = false;
        }
        const std::size_t dropped = keepLast ? 0 : fileSize_;
        fd_ = fd;
        openedPath_ = path;
        torn_ = false;
        regular_ = S_ISREG(st.st_mode);
        fileSize_ = regular_ ? static_cast<std::size_t>(st.st_size) : 0;
        // The last run's records that stay count only beyond one rotation's
        // worth: they are kept until this run has written a rotation's worth
        // itself, so the file holds at most about twice the rotation size.
        written_ = fileSize_ > zr::log::kRotationSize ? fileSize_ - zr::log::kRotationSize : 0;
        openedAt_ = now;
        rotateAt_ = nextLocalMidnight(now);
        if (!blocked.empty()) {
            noteSeverity_ = keepLast ? "warning" : "error";
            note_ = keepLast
                        ? "Logger: the last run's records stay in " + shown +
                              " and new ones follow them: " + blocked
                        : "Logger: rotation of " + shown + " blocked, " + std::to_string(dropped) +
                              " bytes of earlier records dropped: " + blocked;
            std::cerr << note_ << std::endl;
        }
        openedOnce_ = true;
        return true;
    }

    // A FIFO would block, a block device is no log, a socket or a directory
    // cannot be written: they are left alone.
    static bool neverWritten(const std::string& kind) {
        return kind == "a FIFO" || kind == "a socket" || kind == "a directory" ||
               kind == "a block device";
    }

    bool refuse(const std::string& path, const std::string& kind) {
        const std::string why = "it is " + kind + ", not a regular file";
        return fail("Logger: not writing the log to " + zr::text::forLog(path) + ": " + why +
                        "; logging to the console only",
                    path, why);
    }

    // A record of the backend's own about the file, in the file's form.
    // Written here rather than logged, as a record logged from inside the
    // sink could be filtered out or come back into it.
    static std::string noteRecord(const char* severity, const std::string& text) {
        const auto attributes = logging::core::get()->get_global_attributes();
        const auto id = attributes.find("RecordID");
        const auto stamp = attributes.find("TimeStamp");
        if (id == attributes.end() || stamp == attributes.end()) return {};
        std::ostringstream time;
        time.imbue(std::locale(std::locale::classic(),
                               new boost::posix_time::time_facet(kFileStampFormat)));
        time << stamp->second.get_value().extract_or_default(boost::posix_time::ptime());
        return (boost::format(kFileRecordFormat) % id->second.get_value().extract_or_default(0u) %
                time.str() % severity % text)
                   .str() +
               '\n';
    }

    std::string path_;
    std::string openedPath_;  // the resolved name of the open file
    int fd_ = -1;
    bool regular_ = false;
    std::size_t fileSize_ = 0;  // bytes in the open file: where the next record starts
    std::size_t written_ = 0;   // what counts towards the rotation size
    std::time_t openedAt_ = 0;
    std::time_t rotateAt_ = 0;
    bool failed_ = false;
    bool openedOnce_ = false;
    const char* noteSeverity_ = "";
    std::string note_;      // to be written after the record in hand
    int writeError_ = 0;  // the first errno of an episode of failed writes, while it lasts
    bool torn_ = false;   // a device took the last text only in part
    // Where and why the last record missed the file, and the records missed
    // since the last one that reached it, with the first one's where and why.
    std::string missedWhere_;
    std::string missedWhy_;
    std::size_t lost_ = 0;
    std::string lostWhere_;
    std::string lostWhy_;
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
    sink->set_formatter(expr::format(kFileRecordFormat) % a_record_id %
                        expr::format_date_time(a_timestamp, kFileStampFormat) % a_severity %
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
