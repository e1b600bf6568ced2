/*
 * Registers a text sink on the global Boost.Log core for as long as the object lives. The
 * constructor adds a synchronous, auto-flushing sink that writes into an owned string stream, and
 * the destructor removes that same sink. text, count and clear all work on that one stream.
 */
#pragma once
// Collects the log records written while it lives, as "severity: message".

#include <boost/core/null_deleter.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/log/trivial.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <sstream>
#include <string>

namespace zr::iotest {

class LogText {
public:
    LogText() : stream_(boost::make_shared<std::ostringstream>()) {
        namespace logging = boost::log;
        namespace expr = boost::log::expressions;
        auto backend = boost::make_shared<logging::sinks::text_ostream_backend>();
        backend->add_stream(stream_);
        backend->auto_flush(true);
        sink_ = boost::make_shared<Sink>(backend);
        sink_->set_formatter(expr::stream << logging::trivial::severity << ": " << expr::smessage);
        logging::core::get()->add_sink(sink_);
    }
    ~LogText() { boost::log::core::get()->remove_sink(sink_); }
    // Copies are refused because each instance removes its own sink when destroyed.
    LogText(const LogText&) = delete;
    LogText& operator=(const LogText&) = delete;

    std::string text() const {
        sink_->flush();
        return stream_->str();
    }
    // How often `needle` occurs in the captured text.
    int count(const std::string& needle) const {
        const std::string all = text();
        int n = 0;
        // Each search resumes after the previous match, so matches never overlap: "aa" in "aaaa"
        // counts 2, not 3.
        for (auto pos = all.find(needle); pos != std::string::npos;
             pos = all.find(needle, pos + needle.size())) {
            ++n;
        }
        return n;
    }
    // Empties the stream only; the sink stays registered and keeps capturing.
    void clear() { stream_->str(""); }

private:
    using Sink = boost::log::sinks::synchronous_sink<boost::log::sinks::text_ostream_backend>;
    boost::shared_ptr<std::ostringstream> stream_;
    boost::shared_ptr<Sink> sink_;
};

}  // namespace zr::iotest
