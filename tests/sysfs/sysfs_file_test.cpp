// The small-file helpers of the front end on their own: the first line of
// files of every length, a line that arrives in pieces, signals during
// blocking opens, reads and writes, and writes cut short.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "rf/SysfsFile.hpp"
#include "support/TestSupport.hpp"

namespace {

using namespace std::chrono_literals;
using zr::test::readFile;
using zr::test::writeFile;

class SysfsFileTest : public ::testing::Test {
protected:
    zr::test::TempDir dir;
    // Paths are taken as they stand, not below a simulation root.
    zr::test::ScopedEnv noSimRoot{"ZR_SIM_ROOT", nullptr};
};

struct LineCase {
    const char* name;
    std::string content;
    std::string firstLine;
};

void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

class FirstLineTest : public SysfsFileTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(FirstLineTest, ReadValueFileGivesTheFirstLine) {
    const std::string path = dir / "value";
    writeFile(path, GetParam().content);
    EXPECT_EQ(read_value_file(path), GetParam().firstLine);
}

// Lines around the sizes that the reader works in: its chunks (256 bytes)
// and its bound (4096 bytes, a page: all that sysfs ever holds).
INSTANTIATE_TEST_SUITE_P(
    Lengths, FirstLineTest,
    ::testing::Values(LineCase{"Sysfs", "fwd\n", "fwd"},
                      LineCase{"WithoutLineBreak", "rfl", "rfl"},
                      LineCase{"Empty", "", ""},
                      LineCase{"EmptyFirstLine", "\nsecond\n", ""},
                      LineCase{"SecondLineIgnored", "1.25\n3.5\n", "1.25"},
                      LineCase{"BreakAtChunkEnd", std::string(256, 'b') + "\n", std::string(256, 'b')},
                      LineCase{"ChunkWithoutBreak", std::string(256, 'b'), std::string(256, 'b')},
                      LineCase{"OverSeveralChunks", std::string(1000, 'c') + "\nrest",
                               std::string(1000, 'c')},
                      LineCase{"AtTheBound", std::string(4096, 'd') + "\n", std::string(4096, 'd')},
                      LineCase{"BeyondTheBound", std::string(5000, 'e') + "\n",
                               std::string(4096, 'e')}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SysfsFileTest, MissingFileReadsEmptyAndIsNotCreated) {
    EXPECT_EQ(read_value_file(dir / "missing"), "");
    struct stat st {};
    EXPECT_NE(::stat((dir / "missing").c_str(), &st), 0);
}

TEST_F(SysfsFileTest, WriteReplacesTheWholeContent) {
    const std::string path = dir / "channel";
    writeFile(path, "a longer old value\n");
    write_text_file(path, "fwd");
    EXPECT_EQ(readFile(path), "fwd");
    write_value_file(path, -2147483647 - 1);
    EXPECT_EQ(readFile(path), "-2147483648");
}

TEST_F(SysfsFileTest, UnwritablePlaceIsLeftAlone) {
    write_text_file(dir / "no/such/dir/value", "fwd");
    struct stat st {};
    EXPECT_NE(::stat((dir / "no").c_str(), &st), 0);
}

// ---------------------------------------------------------------- pipes

// Counts the signals that interrupt the helpers' system calls. Installed
// without SA_RESTART, so a blocked call returns EINTR (or a short count).
std::atomic<int> interruptions{0};

class InterruptingSignal {
public:
    InterruptingSignal() {
        interruptions = 0;
        struct sigaction action {};
        action.sa_handler = [](int) { ++interruptions; };
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        ::sigaction(SIGUSR1, &action, &previous_);
    }
    ~InterruptingSignal() { ::sigaction(SIGUSR1, &previous_, nullptr); }

private:
    struct sigaction previous_ {};
};

bool waitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// A thread that runs one helper call and tells which system call it is
// blocked in. Each test runs in a process of its own: a thread that a failed
// test leaves blocked is let go and ends with the process.
class HelperThread {
public:
    explicit HelperThread(std::function<std::string()> call) : state_(std::make_shared<State>()) {
        auto state = state_;
        result_ = state->result.get_future();
        thread_ = std::thread([state, call = std::move(call)] {
            state->tid = static_cast<pid_t>(::syscall(SYS_gettid));
            state->result.set_value(call());
            state->done = true;
        });
    }
    ~HelperThread() {
        if (result_.valid() ? result_.wait_for(0s) == std::future_status::ready : true) {
            thread_.join();
        } else {
            thread_.detach();
        }
    }

    // True once the thread sits in system call `number`, or false when it
    // has finished instead (or not within the deadline).
    bool waitBlockedIn(long number) {
        return waitUntil([&] { return state_->done || blockedIn() == number; }) && !state_->done;
    }
    void interrupt() { ::syscall(SYS_tgkill, ::getpid(), state_->tid.load(), SIGUSR1); }
    std::string result() {
        if (result_.wait_for(60s) != std::future_status::ready) return "<no result>";
        return result_.get();
    }

private:
    struct State {
        std::atomic<pid_t> tid{0};
        std::atomic<bool> done{false};
        std::promise<std::string> result;
    };

    long blockedIn() const {
        const pid_t tid = state_->tid;
        if (tid == 0) return -1;
        // "running", or the number of the call the thread is blocked in.
        std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
        long number = -1;
        return in >> number ? number : -1;
    }

    std::shared_ptr<State> state_;
    std::future<std::string> result_;
    std::thread thread_;
};

// A FIFO in the test directory; the test holds its other end.
class FifoTest : public SysfsFileTest {
protected:
    void SetUp() override {
        if (zr::test::underEmulation()) {
            GTEST_SKIP() << "the emulator does not show the blocked system call of a thread";
        }
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    }
    // Bytes written to the FIFO and not yet read.
    static int unread(int fd) {
        int n = -1;
        return ::ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
    }

    std::string fifo = dir / "fifo";
};

TEST_F(FifoTest, LineThatArrivesInPiecesIsReadWhole) {
    HelperThread reader([&] { return read_value_file(fifo); });
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "12", 2), 2);
    // The reader has taken the first piece; the rest of the line follows.
    ASSERT_TRUE(waitUntil([&] { return unread(fd) == 0; }));
    // A reader that stopped after the first piece has closed its end: the
    // write then fails with EPIPE instead of raising SIGPIPE.
    const auto previous = ::signal(SIGPIPE, SIG_IGN);
    const ssize_t rest = ::write(fd, "34\n", 3);
    ::signal(SIGPIPE, previous);
    ::close(fd);
    EXPECT_EQ(reader.result(), "1234");
    EXPECT_EQ(rest, 3);
}

TEST_F(FifoTest, ReadGoesOnThroughSignalsWhileOpeningAndReading) {
    InterruptingSignal signal;
    HelperThread reader([&] { return read_value_file(fifo); });
    // Opening a FIFO blocks until the other end is opened.
    ASSERT_TRUE(reader.waitBlockedIn(SYS_openat));
    reader.interrupt();
    ASSERT_TRUE(waitUntil([] { return interruptions == 1; }));
    ASSERT_TRUE(reader.waitBlockedIn(SYS_openat)) << "the open was not retried";

    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(reader.waitBlockedIn(SYS_read));
    reader.interrupt();
    ASSERT_TRUE(waitUntil([] { return interruptions == 2; }));
    ASSERT_TRUE(reader.waitBlockedIn(SYS_read)) << "the read was not retried";

    ASSERT_EQ(::write(fd, "42\n", 3), 3);
    ::close(fd);
    EXPECT_EQ(reader.result(), "42");
}

// The pipe holds far less than the text: the writer blocks with the pipe
// full. A signal then cuts the write short (part of the text written); the
// next write blocks at once, and a signal there fails it with EINTR. The
// rest must still follow, once and in order.
TEST_F(FifoTest, WriteGoesOnThroughShortWritesAndSignals) {
    InterruptingSignal signal;
    std::string text(1 << 20, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    HelperThread writer([&] {
        write_text_file(fifo, text);
        return std::string();
    });
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const int capacity = ::fcntl(fd, F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    ASSERT_LT(static_cast<std::size_t>(capacity), text.size() / 4);

    for (int n = 1; n <= 2; ++n) {
        ASSERT_TRUE(writer.waitBlockedIn(SYS_write));
        ASSERT_TRUE(waitUntil([&] { return unread(fd) == capacity; }));
        writer.interrupt();
        ASSERT_TRUE(waitUntil([&] { return interruptions == n; }));
    }
    std::string received;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        received.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    writer.result();
    EXPECT_EQ(received.size(), text.size());
    EXPECT_TRUE(received == text) << "the text arrived changed";
}

// A file size limit accepts only the start of the text: the write stops
// there (no endless retry) and the file keeps what fitted.
TEST_F(SysfsFileTest, WriteBeyondAFileSizeLimitKeepsWhatFits) {
    const std::string path = dir / "limited";
    const std::string text(300, 'x');
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit {100, 100};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        write_text_file(path, text);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readFile(path), std::string(100, 'x'));
}

}  // namespace
