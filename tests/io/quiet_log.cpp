// Without any sink Boost.Log prints every record to the console; the tests
// look at records through LogCapture instead.

#include <gtest/gtest.h>

#include <boost/log/core.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/make_shared.hpp>

namespace {

class NullBackend
    : public boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding> {
public:
    void consume(const boost::log::record_view&) {}
};

class QuietLog : public ::testing::Environment {
public:
    void SetUp() override {
        boost::log::core::get()->add_sink(
            boost::make_shared<boost::log::sinks::synchronous_sink<NullBackend>>());
    }
};

const auto* const quiet = ::testing::AddGlobalTestEnvironment(new QuietLog);

}  // namespace
