/*
 * Adds a sink to the global Boost.Log core on construction that writes each record as severity, a
 * colon and the message into an in-memory string stream, and removes that sink again on
 * destruction. Tests read the buffer with text(), count substrings with count() and empty it with
 * clear() between steps.
 */
#pragma once
// Collects the log records of a scope as "severity: message" lines (and keeps
// them off the console).

#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/log/trivial.hpp>
#include <boost/make_shared.hpp>
#include <sstream>
#include <string>

class LogCapture {
public:
    LogCapture() {
        namespace expr = boost::log::expressions;
        auto backend = boost::make_shared<boost::log::sinks::text_ostream_backend>();
        backend->add_stream(stream_);
        // Flushing after each record lets text() see a message as soon as the logging call
        // returns.
        backend->auto_flush(true);
        sink_ = boost::make_shared<Sink>(backend);
        sink_->set_formatter(expr::stream << boost::log::trivial::severity << ": "
                                          << expr::smessage);
        boost::log::core::get()->add_sink(sink_);
    }
    ~LogCapture() { boost::log::core::get()->remove_sink(sink_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const { return stream_->str(); }
    // How many records hold `part`.
    int count(const std::string& part) const {
        int n = 0;
        // Counts occurrences rather than lines, searching again from one past each hit, so
        // overlapping matches each count; text() copies the buffer on every call.
        for (auto at = text().find(part); at != std::string::npos; at = text().find(part, at + 1))
            ++n;
        return n;
    }
    void clear() { stream_->str(""); }

private:
    using Sink = boost::log::sinks::synchronous_sink<boost::log::sinks::text_ostream_backend>;
    boost::shared_ptr<std::ostringstream> stream_ = boost::make_shared<std::ostringstream>();
    boost::shared_ptr<Sink> sink_;
};
