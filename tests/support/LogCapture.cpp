/*
 * Captures Boost.Log records in memory so tests can inspect them. The constructor registers a
 * synchronous sink around a shared Backend with the global logging core, and the destructor
 * removes that same sink. Backend::consume extracts the severity, message and function of each
 * record and appends them under its own mutex. Every query works on a copy returned by records(),
 * so logging can go on while a test searches.
 */
#include "support/LogCapture.hpp"

#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/make_shared.hpp>
#include <mutex>
#include <sstream>

namespace zr::test {

namespace logging = boost::log;
using boost::log::trivial::severity_level;

struct LogCapture::Backend
    : logging::sinks::basic_sink_backend<logging::sinks::synchronized_feeding> {
    // The synchronous frontend serializes calls to consume. The mutex still guards records against
    // readers on the test's thread.
    void consume(const logging::record_view& rec) {
        LogRecord r{};
        // A missing attribute leaves that field at its value-initialized default.
        if (auto s = logging::extract<severity_level>("Severity", rec)) r.severity = *s;
        if (auto m = logging::extract<std::string>("Message", rec)) r.message = *m;
        if (auto f = logging::extract<std::string>("Function", rec)) r.function = *f;
        std::lock_guard<std::mutex> lock(mutex);
        records.push_back(std::move(r));
    }

    mutable std::mutex mutex;
    std::vector<LogRecord> records;
};

namespace {
using CaptureSink = logging::sinks::synchronous_sink<LogCapture::Backend>;
}

LogCapture::LogCapture() : backend_(boost::make_shared<Backend>()) {
    auto sink = boost::make_shared<CaptureSink>(backend_);
    logging::core::get()->add_sink(sink);
    // Stored type-erased so the header needs no sink types; the destructor casts it back to remove
    // the same sink.
    sink_ = sink;
}

LogCapture::~LogCapture() {
    logging::core::get()->remove_sink(boost::static_pointer_cast<CaptureSink>(sink_));
}

std::vector<LogRecord> LogCapture::records() const {
    std::lock_guard<std::mutex> lock(backend_->mutex);
    return backend_->records;
}

std::vector<LogRecord> LogCapture::startingWith(const std::string& prefix) const {
    std::vector<LogRecord> out;
    for (auto& r : records()) {
        // A prefix longer than the message compares unequal, so shorter messages never match.
        if (r.message.compare(0, prefix.size(), prefix) == 0) out.push_back(r);
    }
    return out;
}

bool LogCapture::mentions(const std::string& text) const {
    for (auto& r : records()) {
        if (r.message.find(text) != std::string::npos) return true;
    }
    return false;
}

std::string LogCapture::text() const {
    std::ostringstream out;
    for (auto& r : records()) out << r.severity << ": " << r.message << '\n';
    return out.str();
}

int LogCapture::count(const std::string& needle) const {
    const std::string all = text();
    int n = 0;
    // Counts occurrences that do not overlap: "aa" occurs once in "aaa".
    for (auto pos = all.find(needle); pos != std::string::npos;
         pos = all.find(needle, pos + needle.size())) {
        ++n;
    }
    return n;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(backend_->mutex);
    backend_->records.clear();
}

}  // namespace zr::test
