#pragma once
// Collects the log records made while it lives, for tests that check what a
// piece of code logs. The logging core is process-wide: one capture at a time.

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
    void clear();

    struct Backend;

private:
    boost::shared_ptr<Backend> backend_;
    boost::shared_ptr<void> sink_;
};

}  // namespace zr::test
