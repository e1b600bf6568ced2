/*
 * Tests the input event dispatcher, which reads input_event records from a device and hands each
 * value to the first handler registered for its code. Dispatch runs on another thread, so handlers
 * record into a shared, locked Journal that the tests wait on. The fixture uses the simulated
 * board's FIFO, while the DispatcherEnd tests pass a pipe or directory descriptor to reach run's
 * end and error paths.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "Paths.hpp"
#include "hw/SimBoard.hpp"
#include "io/AlarmReset.hpp"
#include "io/InputEventDispatcher.hpp"
#include "io/UserInput.hpp"
#include "support/LogCapture.hpp"
#include "support/TestSupport.hpp"

using zr::hw::sim::keyEvent;
using zr::test::LogCapture;

namespace {

using Seen = std::vector<std::pair<int, int>>;  // (handler tag, value)

// What every handler saw, in order, shared by the handlers of one test.
class Journal {
public:
    void add(int tag, int value) {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.emplace_back(tag, value);
        cv_.notify_all();
    }
    // Waits until `n` entries arrived (or a few seconds passed).
    Seen waitFor(std::size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The wait gives up after five seconds, so a lost record fails the comparison instead of
        // hanging the test.
        cv_.wait_for(lock, std::chrono::seconds(5), [&] { return seen_.size() >= n; });
        return seen_;
    }
    Seen now() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    Seen seen_;
};

class Recorder : public eventCallbackBase {
public:
    Recorder(std::uint16_t code, int tag, Journal& journal)
        : eventCallbackBase(code), tag_(tag), journal_(journal) {}
    // The entry is journaled before any throw, so a failing call still shows in the order.
    void callRet(int value) override {
        journal_.add(tag_, value);
        if (value == throwOn) throw std::runtime_error("boom");
    }
    // No test sends this default value, so a Recorder throws only when a test sets throwOn.
    int throwOn = -1000;

private:
    int tag_;
    Journal& journal_;
};

// The dispatcher on the simulated board's FIFO, running on its own thread.
class DispatcherTest : public ::testing::Test {
protected:
    zr::test::TempDir root;
    zr::test::ScopedEnv env{"ZR_SIM_ROOT", root.path().c_str()};
    Journal journal;
    std::unique_ptr<InputEventDispatcher> dispatcher;
    std::thread runner;

    void SetUp() override { zr::hw::sim::createInputDevice(); }
    // Stopping in TearDown joins the thread even when a test failed early; destroying a joinable
    // std::thread terminates the process.
    void TearDown() override { stop(); }

    void start(const InputEventDispatcher::CallbackList& list) {
        dispatcher = std::make_unique<InputEventDispatcher>(zr::paths::kInputDevice, list);
    }
    void run() {
        runner = std::thread([this] { dispatcher->run(); });
    }
    void stop() {
        // Both steps are guarded, so TearDown may call stop again after a test already stopped.
        if (dispatcher) dispatcher->stop();
        if (runner.joinable()) runner.join();
    }
};

TEST_F(DispatcherTest, RecordsReachTheFirstHandlerOfTheirCode) {
    auto ptt = boost::make_shared<Recorder>(262, 1, journal);
    auto first = boost::make_shared<Recorder>(263, 2, journal);
    auto second = boost::make_shared<Recorder>(263, 3, journal);
    // Two handlers share code 263: the first in the list gets every such record and the second,
    // tag 3, none.
    start({ptt, first, second});

    input_event sync{};
    sync.type = EV_SYN;
    // One write, so one read takes them all; codes without a handler and
    // sync records are skipped, every value passes unchanged.
    zr::hw::sim::writeInputEvents({keyEvent(262, 1), keyEvent(999, 1), sync, keyEvent(263, 1),
                                   keyEvent(263, 2), keyEvent(263, 0), keyEvent(262, 0)});
    run();
    EXPECT_EQ(journal.waitFor(5), (Seen{{1, 1}, {2, 1}, {2, 2}, {2, 0}, {1, 0}}));
    stop();
    EXPECT_EQ(ptt->getCode(), 262);
}

TEST_F(DispatcherTest, FullBatchesAndLaterWritersArriveInOrder) {
    auto h = boost::make_shared<Recorder>(264, 1, journal);
    start({h});
    run();
    Seen expected;
    std::vector<input_event> batch;
    // The dispatcher is already running, so the records may be read in several pieces, and all
    // must still arrive in write order.
    for (int i = 0; i < 70; ++i) {  // more than two reads' worth
        batch.push_back(keyEvent(264, i));
        expected.emplace_back(1, i);
    }
    zr::hw::sim::writeInputEvents(batch);
    EXPECT_EQ(journal.waitFor(70), expected);
    // Each helper call opens and closes the FIFO: a writer leaving is no end.
    zr::hw::sim::writeInputEvents({keyEvent(264, 100)});
    zr::hw::sim::writeInputEvents({keyEvent(264, 101)});
    expected.emplace_back(1, 100);
    expected.emplace_back(1, 101);
    EXPECT_EQ(journal.waitFor(72), expected);
}

TEST_F(DispatcherTest, RecordSplitBetweenReadsIsCompleted) {
    auto h = boost::make_shared<Recorder>(265, 1, journal);
    start({h});
    run();
    const input_event events[] = {keyEvent(265, 1), keyEvent(265, 0), keyEvent(265, 1)};
    const auto* bytes = reinterpret_cast<const unsigned char*>(events);
    // One and a half records: the first is complete and handled, the second is cut in the middle.
    const std::size_t half = sizeof(input_event) + sizeof(input_event) / 2;
    zr::hw::sim::writeInputBytes(bytes, half);
    EXPECT_EQ(journal.waitFor(1), (Seen{{1, 1}}));
    // The pause gives the dispatcher time to wrongly handle the partial record before the count is
    // checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(journal.now().size(), 1u) << "half a record is not handled";
    // The rest, also one and a half records, completes the second record and adds the third.
    zr::hw::sim::writeInputBytes(bytes + half, sizeof events - half);
    EXPECT_EQ(journal.waitFor(3), (Seen{{1, 1}, {1, 0}, {1, 1}}));
}

TEST_F(DispatcherTest, HandlerErrorIsLoggedAndDispatchGoesOn) {
    LogCapture log;
    auto failing = boost::make_shared<Recorder>(262, 1, journal);
    failing->throwOn = 1;
    auto other = boost::make_shared<Recorder>(263, 2, journal);
    start({failing, other});
    zr::hw::sim::writeInputEvents({keyEvent(262, 1), keyEvent(263, 1)});
    run();
    // Waiting here makes the failure happen before the next write, so the order below is fixed.
    journal.waitFor(2);
    zr::hw::sim::writeInputEvents({keyEvent(262, 0)});
    EXPECT_EQ(journal.waitFor(3), (Seen{{1, 1}, {2, 1}, {1, 0}}));
    stop();
    EXPECT_EQ(log.count("error: InputEventDispatcher: handler of code 262 failed: boom"), 1);
}

TEST_F(DispatcherTest, KeyHandlersOnTheSimulatedBoard) {
    std::vector<int> input1;
    int resets = 0;
    std::mutex m;
    auto user = boost::make_shared<UserInput>(263, [&](int v) {
        std::lock_guard<std::mutex> lock(m);
        input1.push_back(v);
    });
    // The four records of code 265 give three resets: values 1, 2 and 2 each call back, and the
    // closing 0 does not. UserInput passes every value of code 263 on unchanged.
    auto reset = boost::make_shared<AlarmReset>(265, [&] {
        std::lock_guard<std::mutex> lock(m);
        ++resets;
    });
    auto marker = boost::make_shared<Recorder>(266, 1, journal);
    start({user, reset, marker});
    zr::hw::sim::writeInputEvents({keyEvent(263, 1), keyEvent(263, 2), keyEvent(263, 0),
                                   keyEvent(265, 1), keyEvent(265, 2), keyEvent(265, 2),
                                   keyEvent(265, 0), keyEvent(266, 1)});
    run();
    // Records are handled in order, so once the last is journaled all earlier callbacks have run.
    // Stopping joins the thread before the vectors are read.
    journal.waitFor(1);  // the last record: all before it were handled
    stop();
    EXPECT_EQ(input1, (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(resets, 3);
}

TEST_F(DispatcherTest, MissingDeviceFailsConstruction) {
    ::unlink(zr::paths::resolve(zr::paths::kInputDevice).c_str());
    EXPECT_THROW(start({}), std::system_error);
}

// A device whose stream the test controls: a pipe, or any descriptor.
class FdDevice : public zr::hw::IInputDevice {
public:
    explicit FdDevice(int fd) : fd_(fd) {}
    ~FdDevice() override {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const override { return fd_; }
    // Hands the descriptor out and keeps -1, so the destructor no longer closes it.
    int release() override { return std::exchange(fd_, -1); }
    int readKeyState(std::uint8_t*, std::size_t) override { return -1; }

private:
    int fd_;
};

TEST(DispatcherEnd, EndOfDeviceStopsRunWithOneLogRecord) {
    Journal journal;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    LogCapture log;
    InputEventDispatcher d(std::make_unique<FdDevice>(fds[0]),
                           {boost::make_shared<Recorder>(262, 1, journal)});
    const input_event ev[] = {keyEvent(262, 1), keyEvent(262, 0)};
    ASSERT_EQ(::write(fds[1], ev, sizeof ev), static_cast<ssize_t>(sizeof ev));
    ::close(fds[1]);
    d.run();  // returns by itself
    EXPECT_EQ(journal.now(), (Seen{{1, 1}, {1, 0}}));
    EXPECT_EQ(log.count("InputEventDispatcher: end of the input device"), 1);
}

TEST(DispatcherEnd, ReadErrorStopsRunWithOneLogRecord) {
    zr::test::TempDir dir;
    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);  // read gives EISDIR
    ASSERT_GE(fd, 0);
    LogCapture log;
    InputEventDispatcher d(std::make_unique<FdDevice>(fd), {});
    d.run();
    EXPECT_EQ(log.count("error: InputEventDispatcher: reading the input device failed: "), 1);
}

}  // namespace
