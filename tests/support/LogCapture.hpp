#pragma once
// Collects the log records made while it lives, for tests that check what a
// piece of code logs (and keeps them off the console meanwhile). The logging
// core is process-wide: one capture at a time.

#include <boost/log/trivial.hpp>
#include <boost/shared_ptr.hpp>
#include <string>
#include <vector>

namespace zr::test {

struct LogRecord {
    boost::log::trivial::severity_level severity;
    std::string message;
    std::string function;  // the Function attribute, empty when absent
};

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogRecord> records() const;
    // Records whose message starts with `prefix`.
    std::vector<LogRecord> startingWith(const std::string& prefix) const;
    // True when some record's message contains `text`.
    bool mentions(const std::string& text) const;
    // Every record as a line "severity: message\n", in order.
    std::string text() const;
    // How often `needle` occurs in text().
    int count(const std::string& needle) const;
    void clear();

    struct Backend;

private:
    boost::shared_ptr<Backend> backend_;
    boost::shared_ptr<void> sink_;
};

}  // namespace zr::test
