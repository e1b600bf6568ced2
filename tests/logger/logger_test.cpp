// The logging core is process-wide and its RecordID counter starts once per
// process, so every scenario runs in a child process of its own: a fork for
// most, a fresh program under faketime for the midnight rotation.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/log/attributes/constant.hpp>
#include <boost/log/attributes/scoped_attribute.hpp>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "FileUtil.hpp"
#include "Logger.hpp"
#include "support/FullPartition.hpp"
#include "support/Placements.hpp"
#include "support/Terminal.hpp"
#include "support/TestSupport.hpp"

namespace {

using zr::test::readFile;
using zr::test::TempDir;

constexpr std::size_t kLimit = zr::log::kRotationSize;
constexpr const char* kMidnightEnv = "ZR_TEST_LOGGER_MIDNIGHT_DIR";

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// A line of the file sink, split into its fields; nothing when the line does
// not have the form "[id] [YYYY-MM-DD hh:mm:ss.ffffff] [severity] message".
struct FileRecord {
    unsigned long id;
    std::string stamp;
    std::string severity;
    std::string message;
};

std::optional<FileRecord> parseFileRecord(const std::string& line) {
    const auto idEnd = line.find("] [");
    if (line.empty() || line[0] != '[' || idEnd == std::string::npos || idEnd < 2) return {};
    const std::string id = line.substr(1, idEnd - 1);
    if (id.find_first_not_of("0123456789") != std::string::npos) return {};
    const std::size_t stampAt = idEnd + 3;
    const std::string pattern = "dddd-dd-dd dd:dd:dd.dddddd";
    if (line.size() < stampAt + pattern.size() + 4) return {};
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = line[stampAt + i];
        if (pattern[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(c)) : c != pattern[i])
            return {};
    }
    const std::size_t sevAt = stampAt + pattern.size();
    if (line.compare(sevAt, 3, "] [") != 0) return {};
    const auto sevEnd = line.find("] ", sevAt + 3);
    if (sevEnd == std::string::npos) return {};
    return FileRecord{std::stoul(id), line.substr(stampAt, pattern.size()),
                      line.substr(sevAt + 3, sevEnd - sevAt - 3), line.substr(sevEnd + 2)};
}

struct ChildResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs `body` in a forked child whose stdout and stderr go to files; the
// child's exit status is the body's result.
ChildResult runInChild(const TempDir& dir, const std::function<int()>& body) {
    const std::string outFile = dir / "child.out";
    const std::string errFile = dir / "child.err";
    std::cout.flush();
    std::cerr.flush();
    std::clog.flush();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        ::dup2(err, 2);
        int rc = 100;
        try {
            rc = body();
        } catch (...) {
            rc = 101;
        }
        std::cout.flush();
        std::clog.flush();
        std::cerr.flush();
        ::_exit(rc);
    }
    ChildResult r;
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid)
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = readFile(outFile);
    r.err = readFile(errFile);
    return r;
}

// A run that logs one record, "new run", to log/app.log.
ChildResult logNewRun(const TempDir& dir) {
    return runInChild(dir, [&] {
        Logger logger;
        logger.addFileSink(dir / "log/app.log");
        LOG(info) << "new run";
        return 0;
    });
}

// Standard error of a run that logged "record 0" to "record 2" as errors to
// the console and a file sink that could not be used: the file sink's
// notice once, and the three console records in order. The notice and the
// records come from different sinks, so their relative order is not fixed.
void expectNoticeOnceAndThreeRecords(const std::string& err, const std::string& notice) {
    std::vector<std::string> records;
    int notices = 0;
    for (const auto& l : lines(err)) {
        if (l == notice)
            ++notices;
        else
            records.push_back(l);
    }
    EXPECT_EQ(notices, 1) << err;
    ASSERT_EQ(records.size(), 3u) << err;
    for (int i = 0; i < 3; ++i) {
        EXPECT_THAT(records[i], testing::EndsWith("errorrecord " + std::to_string(i)));
    }
}

// Pins the record time of the calling thread (a thread attribute hides the
// global TimeStamp clock).
boost::posix_time::ptime at(const char* text) {
    return boost::posix_time::time_from_string(text);
}

void logBegin() {
    LOG(warning) << "Begin";
}
constexpr int kBeginLine = __LINE__ - 2;

struct FormatCase {
    const char* name;
    bool withSourceLocation;
    const char* time;
    bool bareRecord;  // made without File, Line and Function
    std::string console;
    std::string file;
};

TEST(LoggerFormat, RecordsAreWrittenByteForByte) {
    const std::string file = __FILE__;
    const std::vector<FormatCase> cases{
        {"console", false, "2024-05-01 10:11:12.123456", false,
         "02024-05-01 10:11:12.123456warningBegin\n",
         "[0] [2024-05-01 10:11:12.123456] [warning] Begin\n"},
        {"console, zero fraction", false, "2024-05-01 10:11:12", false,
         "02024-05-01 10:11:12.000000warningBegin\n",
         "[0] [2024-05-01 10:11:12.000000] [warning] Begin\n"},
        {"source location", true, "2024-05-01 10:11:12.123456", false,
         "@" + file + "(LINE) logBegin\n[0] [2024-May-01 10:11:12.123456] [warning] Begin\n",
         "[0] [2024-05-01 10:11:12.123456] [warning] Begin\n"},
        {"source location, zero fraction", true, "2024-05-01 10:11:12", false,
         "@" + file + "(LINE) logBegin\n[0] [2024-May-01 10:11:12] [warning] Begin\n",
         "[0] [2024-05-01 10:11:12.000000] [warning] Begin\n"},
        {"source location, bare record", true, "2024-05-01 10:11:12.5", true,
         "@() \n[0] [2024-May-01 10:11:12.500000] [warning] Begin\n",
         "[0] [2024-05-01 10:11:12.500000] [warning] Begin\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto r = runInChild(dir, [&] {
            Logger logger;
            logger.addConsoleSink(c.withSourceLocation);
            logger.addFileSink(dir / "app.log");
            BOOST_LOG_SCOPED_THREAD_ATTR(
                "TimeStamp",
                boost::log::attributes::constant<boost::posix_time::ptime>(at(c.time)));
            if (c.bareRecord) {
                BOOST_LOG_SEV(slg::get(), boost::log::trivial::warning) << "Begin";
            } else {
                logBegin();
            }
            return 0;
        });
        ASSERT_EQ(r.status, 0) << r.err;
        std::string expected = c.console;
        const auto pos = expected.find("LINE");
        if (pos != std::string::npos) expected.replace(pos, 4, std::to_string(kBeginLine));
        EXPECT_EQ(r.err, expected);
        EXPECT_EQ(readFile(dir / "app.log"), c.file);
    }
}

TEST(LoggerFormat, LineBreakIsAddedToTheFileOnlyWhenMissing) {
    TempDir dir;
    const auto r = runInChild(dir, [&] {
        Logger logger;
        logger.addConsoleSink(false);
        logger.addFileSink(dir / "app.log");
        BOOST_LOG_SCOPED_THREAD_ATTR(
            "TimeStamp",
            boost::log::attributes::constant<boost::posix_time::ptime>(at("2024-05-01 10:11:12")));
        LOG(info) << "ends with a break\n";
        LOG(info) << "";
        return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir / "app.log"),
              "[0] [2024-05-01 10:11:12.000000] [info] ends with a break\n"
              "[1] [2024-05-01 10:11:12.000000] [info] \n");
    EXPECT_EQ(r.err,
              "02024-05-01 10:11:12.000000infoends with a break\n\n"
              "12024-05-01 10:11:12.000000info\n");
}

TEST(LoggerRecordId, StartsAtZeroAndIsUniqueAcrossThreads) {
    TempDir dir;
    constexpr int kThreads = 4;
    constexpr int kPerThread = 500;
    const auto r = runInChild(dir, [&] {
        Logger logger;
        logger.addFileSink(dir / "app.log");
        LOG(info) << "first";
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t] {
                for (int i = 0; i < kPerThread; ++i) LOG(info) << "t" << t << "-" << i;
            });
        }
        for (auto& th : threads) th.join();
        return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    const auto all = lines(readFile(dir / "app.log"));
    ASSERT_EQ(all.size(), 1u + kThreads * kPerThread);
    const auto first = parseFileRecord(all[0]);
    ASSERT_TRUE(first) << all[0];
    EXPECT_EQ(first->id, 0u);
    EXPECT_EQ(first->message, "first");
    std::set<unsigned long> ids{0};
    for (std::size_t i = 1; i < all.size(); ++i) {
        const auto rec = parseFileRecord(all[i]);
        ASSERT_TRUE(rec) << all[i];
        EXPECT_EQ(rec->severity, "info");
        EXPECT_EQ(rec->message[0], 't');
        ids.insert(rec->id);
    }
    EXPECT_EQ(ids.size(), all.size());
    EXPECT_EQ(*ids.rbegin(), all.size() - 1);
}

TEST(LoggerFilter, PassesOnlyLevelsAtOrAboveTheFilterToEverySink) {
    static const char* const names[] = {"trace", "debug", "info", "warning", "error", "fatal"};
    TempDir dir;
    const auto r = runInChild(dir, [&] {
        Logger logger;
        logger.addConsoleSink(false);
        logger.addFileSink(dir / "app.log");
        LOG(trace) << "unfiltered";
        for (int level = 0; level <= 5; ++level) {
            logger.setSeverityFilter(level);
            LOG(trace) << "L" << level << "-trace";
            LOG(debug) << "L" << level << "-debug";
            LOG(info) << "L" << level << "-info";
            LOG(warning) << "L" << level << "-warning";
            LOG(error) << "L" << level << "-error";
            LOG(fatal) << "L" << level << "-fatal";
        }
        return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;

    std::vector<std::string> expected{"[trace] unfiltered"};
    for (int level = 0; level <= 5; ++level)
        for (int sev = level; sev <= 5; ++sev)
            expected.push_back(std::string("[") + names[sev] + "] L" + std::to_string(level) + "-" +
                               names[sev]);
    const auto fileLines = lines(readFile(dir / "app.log"));
    const auto consoleLines = lines(r.err);
    ASSERT_EQ(fileLines.size(), expected.size());
    ASSERT_EQ(consoleLines.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NE(fileLines[i].find("] " + expected[i]), std::string::npos) << fileLines[i];
        // The console form has no separators: severity text directly before the message.
        std::string bare = expected[i];
        bare.erase(0, 1);
        bare.erase(bare.find("] "), 2);
        EXPECT_EQ(consoleLines[i].substr(consoleLines[i].size() - bare.size()), bare);
    }
}

TEST(LoggerFilter, RefusedAndDisabledStatementsDoNotEvaluateTheirOperands) {
    TempDir dir;
    const auto r = runInChild(dir, [&] {
        int evaluated = 0;
        Logger logger;
        logger.addConsoleSink(true);
        logger.addFileSink(dir / "app.log");
        logger.setSeverityFilter(3);
        LOG(debug) << ++evaluated;
        LOG(warning) << "before " << ++evaluated;
        Logger::disableLogging();
        logger.setSeverityFilter(0);
        LOG(fatal) << "after " << ++evaluated;
        LOG(trace) << "after " << ++evaluated;
        return evaluated;
    });
    EXPECT_EQ(r.status, 1);
    const auto fileLines = lines(readFile(dir / "app.log"));
    ASSERT_EQ(fileLines.size(), 1u);
    EXPECT_NE(fileLines[0].find("[warning] before 1"), std::string::npos);
    EXPECT_EQ(r.err.find("after"), std::string::npos);
    EXPECT_NE(r.err.find("[warning] before 1"), std::string::npos);
}

TEST(LoggerFile, RestartKeepsThePreviousRunAsOneGeneration) {
    TempDir dir;
    zr::test::writeFile(dir / "log/app.log", "previous run\n");
    zr::test::writeFile(dir / "log/app.log.1", "older run\n");
    const auto r = logNewRun(dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir / "log/app.log.1"), "previous run\n");
    const auto current = lines(readFile(dir / "log/app.log"));
    ASSERT_EQ(current.size(), 1u);
    EXPECT_NE(current[0].find("[info] new run"), std::string::npos);
}

// What stands in the log's place (or at the end of its link) when it is no
// regular file is left as it is, and no open or write ever waits on it: a
// FIFO would hold the program until a reader comes. A character device is
// opened as it stands (a link to /dev/null keeps no log); this one belongs
// to no driver, so the open fails. A block device is never opened: it would
// be written from its first byte.
TEST(LoggerFile, ALogThatIsNoRegularFileIsLeftAloneAndNeverBlocks) {
    zr::test::SkippedCases skipped;
    zr::test::forEachNonRegularPlacement(
        "app.log", skipped, [](const TempDir& dir, const zr::test::Placement& placed) {
            const auto r = runInChild(dir, [&] {
                ::alarm(30);  // a blocked open or write ends the child instead of the test
                Logger logger;
                logger.addConsoleSink(false);
                logger.addFileSink(placed.path);
                for (int i = 0; i < 3; ++i) LOG(error) << "record " << i;
                return 0;
            });
            ASSERT_EQ(r.status, 0) << r.err;
            const std::string notice =
                std::string(placed.kind.kind) == "a character device"
                    ? "Logger: cannot open log file " + placed.path +
                          ": No such device or address, logging to the console only"
                    : "Logger: not writing the log to " + placed.path + ": it is " +
                          placed.kind.kind + ", not a regular file; logging to the console only";
            expectNoticeOnceAndThreeRecords(r.err, notice);
        });
    if (!skipped.empty()) GTEST_SKIP() << skipped.reasons();
}

// The last run's file is moved to "app.log.1" at start-up. A link there is
// replaced like a file (the rename never reaches what it points at); what
// cannot be replaced stays, and the last run's records then stay in
// app.log, the new ones after them, with a word on why.
TEST(LoggerFile, AnOlderGenerationThatCannotBeReplacedKeepsTheLastRun) {
    zr::test::SkippedCases skipped;
    struct Case {
        std::string name;
        const zr::test::NonRegular* kind;  // null: a regular file
        bool throughLink;                  // app.log.1 is a link to it
    };
    std::vector<Case> cases{{"link to a regular file", nullptr, true}};
    for (const auto& kind : zr::test::nonRegulars()) {
        cases.push_back({kind.kind, &kind, false});
        cases.push_back({std::string("link to ") + kind.kind, &kind, true});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_TRUE(zr::file::makeDirectories(dir / "data"));
        const std::string path = dir / "log/app.log";
        const std::string older = path + ".1";
        const std::string target = c.throughLink ? dir / "data/elsewhere" : older;
        zr::test::writeFile(path, "previous run\n");
        std::string whyNot;
        if (!c.kind) {
            zr::test::writeFile(target, "not the log's\n");
        } else if (!c.kind->make(target, whyNot)) {
            skipped.add(c.name, whyNot);
            continue;
        }
        if (c.throughLink) {
            ASSERT_EQ(::symlink(target.c_str(), older.c_str()), 0);
        }
        const auto data = zr::test::dirEntries(dir / "data");

        const auto r = logNewRun(dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const auto current = lines(readFile(path));
        EXPECT_EQ(zr::test::dirEntries(dir / "data"), data);
        if (c.throughLink) {
            EXPECT_FALSE(zr::test::isSymlink(older));
            EXPECT_EQ(readFile(older), "previous run\n");
            if (c.kind) {
                EXPECT_TRUE(c.kind->intact(target));
            } else {
                EXPECT_EQ(readFile(target), "not the log's\n");
            }
            ASSERT_EQ(current.size(), 1u) << readFile(path);
            EXPECT_THAT(current[0], testing::EndsWith("[info] new run"));
            EXPECT_EQ(r.err, "");
            continue;
        }
        EXPECT_TRUE(c.kind->intact(older));
        const std::string note = "Logger: the last run's records stay in " + path +
                                 " and new ones follow them: Not moving aside " + path + ": " +
                                 older + " is " + c.kind->kind + ", not a regular file";
        EXPECT_EQ(r.err, note + "\n");
        ASSERT_EQ(current.size(), 3u) << readFile(path);
        EXPECT_EQ(current[0], "previous run");
        EXPECT_THAT(current[1], testing::EndsWith("[info] new run"));
        const auto noted = parseFileRecord(current[2]);
        ASSERT_TRUE(noted) << current[2];
        EXPECT_EQ(noted->id, 1u);
        EXPECT_EQ(noted->severity, "warning");
        EXPECT_EQ(noted->message, note);
    }
    if (!skipped.empty()) GTEST_SKIP() << skipped.reasons();
}

TEST(LoggerFile, MissingDirectoryIsCreated) {
    TempDir dir;
    const auto r = runInChild(dir, [&] {
        Logger logger;
        logger.addFileSink(dir / "data/var/log/app.log");
        LOG(info) << "made";
        return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(readFile(dir / "data/var/log/app.log").find("[info] made"), std::string::npos);
}

TEST(LoggerFile, UnusableLogDirectoryLeavesTheConsoleAndSaysSoOnce) {
    TempDir dir;
    zr::test::writeFile(dir / "blocker", "a file where a directory should be\n");
    const auto r = runInChild(dir, [&] {
        Logger logger;
        logger.addConsoleSink(false);
        logger.addFileSink(dir / "blocker/log/app.log");
        for (int i = 0; i < 3; ++i) LOG(error) << "record " << i;
        return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    expectNoticeOnceAndThreeRecords(r.err, "Logger: cannot open log file " +
                                               (dir / "blocker/log/app.log") +
                                               ": Not a directory, logging to the console only");
}

// While the file cannot be opened (its directory cannot be made, or its
// partition is out of inodes) the records go to the other sinks only and
// the open is tried again at a bounded pace. Once it opens, its first record
// says how many records missed it and why.
TEST(LoggerFile, OpenIsRetriedAtABoundedPaceAndTheRecordsThatMissedTheFileAreCounted) {
    struct Case {
        const char* name;
        const char* reason;
        const char* file;  // below the test's directory
        // In the child: makes the file impossible to open (false, with the
        // reason, where this cannot be made here), then possible again.
        std::function<bool(const TempDir&, std::string&)> block;
        std::function<void(const TempDir&)> unblock;
    };
    const Case cases[] = {
        {"a file where its directory should be", "Not a directory", "blocker/app.log",
         [](const TempDir& dir, std::string&) {
             zr::test::writeFile(dir / "blocker", "a file where the log directory should be\n");
             return true;
         },
         [](const TempDir& dir) { ::unlink((dir / "blocker").c_str()); }},
        {"a partition out of inodes", "No space left on device", "log/app.log",
         [](const TempDir& dir, std::string& whyNot) {
             if (!zr::file::makeDirectories(dir / "log") || !zr::test::mountPrivateTmpfs(dir / "log")) {
                 whyNot = std::string("no private tmpfs here: ") + std::strerror(errno);
                 return false;
             }
             return zr::test::fillInodes(dir / "log") > 0;
         },
         [](const TempDir& dir) { ::unlink((dir / "log/filler-0").c_str()); }},
    };
    constexpr int kMissed = 5;  // logged before the way is free
    zr::test::SkippedCases skipped;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir / c.file;
        // The child prints the file: a private partition goes away with it.
        const auto r = runInChild(dir, [&] {
            std::string whyNot;
            if (!c.block(dir, whyNot)) {
                std::cout << whyNot;
                return 77;
            }
            Logger logger;
            logger.addFileSink(path);
            for (int i = 0; i < kMissed; ++i) LOG(info) << "missed " << i;
            const auto failedAt = std::chrono::steady_clock::now();
            c.unblock(dir);
            const auto deadline = failedAt + std::chrono::seconds(60);
            for (int i = 0; !zr::file::exists(path); ++i) {
                if (std::chrono::steady_clock::now() > deadline) return 2;
                LOG(info) << "kept " << i;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            // Not on every record: the first attempt after the failure waits.
            const auto waited = std::chrono::steady_clock::now() - failedAt;
            if (waited < zr::log::kOpenRetryInterval - std::chrono::milliseconds(200)) return 3;
            LOG(info) << "last";
            std::cout << readFile(path);
            return 0;
        });
        if (r.status == 77) {
            skipped.add(c.name, r.out);
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "Logger: cannot open log file " + path + ": " + c.reason +
                             ", logging to the console only\nLogger: log file " + path +
                             " open again\n");
        std::vector<std::string> messages;
        for (const auto& line : lines(r.out)) {
            const auto record = parseFileRecord(line);
            ASSERT_TRUE(record) << line;
            messages.push_back(record->message);
        }
        // The "kept" records logged before the retry missed the file too.
        ASSERT_GE(messages.size(), 3u) << r.out;
        ASSERT_EQ(messages[1].rfind("kept ", 0), 0u) << r.out;
        const int firstKept = std::stoi(messages[1].substr(5));
        std::vector<std::string> expected{"Logger: " + std::to_string(kMissed + firstKept) +
                                          " records could not be written to " + path +
                                          " and are lost: " + c.reason};
        for (std::size_t i = 1; i + 1 < messages.size(); ++i)
            expected.push_back("kept " + std::to_string(firstKept + static_cast<int>(i) - 1));
        expected.push_back("last");
        EXPECT_EQ(messages, expected);
    }
    if (!skipped.empty()) GTEST_SKIP() << skipped.reasons();
}

// A log emptied while it is written (to free space, or by a tool that copies
// and then empties it) takes the next record at its start: no record lands at
// the old offset behind NUL bytes, and the rotation counts only what the file
// holds. A record torn by a full partition after that is cut back to where it
// began, never lengthening the file again.
TEST(LoggerFile, ALogEmptiedMeanwhileTakesTheNextRecordAtItsStart) {
    TempDir dir;
    const std::string path = dir / "log/app.log";
    const std::string snapshot = dir / "snapshot";
    constexpr int kBefore = 900;  // just under a rotation's worth
    constexpr int kAfter = 200;   // a rotation's worth with those before
    const std::string x(1000, 'x');
    const auto r = runInChild(dir, [&] {
        Logger logger;
        logger.addFileSink(path);
        for (int i = 0; i < kBefore; ++i) LOG(info) << "before " << i << x;
        // As `truncate -s 0` does.
        if (::truncate(path.c_str(), 0) != 0) return 2;
        for (int i = 0; i < kAfter; ++i) LOG(info) << "after " << i << x;
        zr::test::writeFile(snapshot, readFile(path));
        // As `: > app.log` does; then a partition with room for 300 bytes
        // (standard error's line about it included).
        const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
        if (fd < 0) return 3;
        ::close(fd);
        if (!zr::test::limitFileSize(300)) return 4;
        LOG(info) << "torn" << x;
        if (!zr::test::limitFileSize(RLIM_INFINITY)) return 5;
        LOG(info) << "end";
        return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Logger: cannot write to log file " + path +
                         ": File too large; its records are lost until it can be written again\n");
    EXPECT_FALSE(zr::file::exists(path + ".1")) << "the emptied records counted towards the rotation";
    const auto messagesOf = [](const std::string& file) {
        std::vector<std::string> messages;
        EXPECT_EQ(file.find('\0'), std::string::npos) << "NUL bytes in the log";
        for (const auto& line : lines(file)) {
            const auto record = parseFileRecord(line);
            EXPECT_TRUE(record) << "not a whole record: " << line.substr(0, 200);
            if (record) messages.push_back(record->message);
        }
        return messages;
    };
    std::vector<std::string> expected;
    for (int i = 0; i < kAfter; ++i) expected.push_back("after " + std::to_string(i) + x);
    EXPECT_EQ(messagesOf(readFile(snapshot)), expected);
    EXPECT_EQ(messagesOf(readFile(path)),
              (std::vector<std::string>{"Logger: 1 record could not be written to " + path +
                                            " and is lost: File too large",
                                        "end"}));
}

// A terminal nobody reads (or a serial console held by flow control) takes a
// few kilobytes and then nothing more: the logger never waits on it. What it
// does not take at once is lost and counted, said once on standard error,
// and the count comes before the next record it takes whole.
TEST(LoggerFile, ATerminalThatTakesNoMoreNeverHoldsTheLogger) {
    TempDir dir;
    zr::test::TestTerminal terminal;
    if (!terminal.ok()) GTEST_SKIP() << terminal.whyNot();
    const std::string path = dir / "log/app.log";
    ASSERT_TRUE(zr::file::makeDirectories(dir / "log"));
    ASSERT_EQ(::symlink(terminal.path().c_str(), path.c_str()), 0);
    constexpr int kRecords = 4000;  // far more than the terminal holds
    const std::string x(100, 'x');
    const auto r = runInChild(dir, [&] {
        ::alarm(60);  // a blocked write ends the child instead of the test
        Logger logger;
        logger.addFileSink(path);
        for (int i = 0; i < kRecords; ++i) LOG(info) << "record " << i << x;
        std::string taken = terminal.drain();
        LOG(info) << "after";
        std::cout << taken << terminal.drain();
        return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    // Whole records in order; where some were lost (the kernel frees room
    // in bursts, so there may be several episodes) at most the start of one,
    // then the count and the next record taken whole.
    const auto taken = lines(r.out);
    const std::string lostTail = " records could not be written to " + path +
                                 " and are lost: Resource temporarily unavailable";
    std::size_t next = 0;  // the number of the next record expected
    std::size_t episodes = 0;
    bool ended = false;
    for (std::size_t i = 0; i < taken.size(); ++i) {
        SCOPED_TRACE(taken[i].substr(0, 200));
        ASSERT_FALSE(ended) << "after the last record";
        const auto record = parseFileRecord(taken[i]);
        const std::string wanted =
            next < kRecords ? "record " + std::to_string(next) + x : std::string("after");
        if (record && record->message == wanted) {
            ended = next == kRecords;
            ++next;
            continue;
        }
        const bool torn = !record || record->message.rfind("Logger: ", 0) != 0;
        if (torn) {
            ASSERT_LT(++i, taken.size()) << "a torn record ends the text";
        }
        const auto note = parseFileRecord(taken[i]);
        ASSERT_TRUE(note && note->message.rfind("Logger: ", 0) == 0) << "no count after a gap";
        const std::size_t lost = std::stoul(note->message.substr(8));
        EXPECT_EQ(note->message, "Logger: " + std::to_string(lost) + lostTail);
        ASSERT_GT(lost, 0u);
        next += lost;
        ASSERT_LE(next, static_cast<std::size_t>(kRecords)) << "more counted than lost";
        ++episodes;
        // The count goes with the next record taken whole.
        ASSERT_LT(i + 1, taken.size());
        const auto with = parseFileRecord(taken[i + 1]);
        ASSERT_TRUE(with);
        EXPECT_EQ(with->message,
                  next < kRecords ? "record " + std::to_string(next) + x : std::string("after"));
    }
    EXPECT_TRUE(ended);
    EXPECT_GT(episodes, 0u);
    std::string said;
    for (std::size_t i = 0; i < episodes; ++i)
        said += "Logger: cannot write to log file " + path +
                ": Resource temporarily unavailable; its records are lost until it can be "
                "written again\n";
    EXPECT_EQ(r.err, said);
}

// A full partition, played by a file size limit (the same short write, then
// an error): no torn record stays, each episode is said once on standard
// error, the file's first record after it counts the records lost, and
// lost records do not count towards the rotation size.
TEST(LoggerFile, RecordsThatCannotBeWrittenWholeLeaveNoTraceButTheirCount) {
    TempDir dir;
    const std::string path = dir / "log/app.log";
    constexpr int kFirstEpisode = 1200;  // over a rotation's worth of lost text
    constexpr int kSecondEpisode = 5;
    const auto r = runInChild(dir, [&] {
        const auto limitTo = zr::test::limitFileSize;
        Logger logger;
        logger.addFileSink(path);
        if (!limitTo(8192)) return 2;
        for (int i = 0; i < kFirstEpisode; ++i)
            LOG(info) << "record " << i << std::string(1000, 'x');
        if (!limitTo(RLIM_INFINITY)) return 3;
        for (int i = 0; i < 3; ++i) LOG(info) << "after " << i;
        // The next record is cut 100 bytes in.
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !limitTo(static_cast<rlim_t>(st.st_size) + 100))
            return 4;
        for (int i = 0; i < kSecondEpisode; ++i)
            LOG(info) << "again " << i << std::string(1000, 'y');
        if (!limitTo(RLIM_INFINITY)) return 5;
        LOG(info) << "end";
        return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;

    const std::string episode =
        "Logger: cannot write to log file " + path +
        ": File too large; its records are lost until it can be written again";
    EXPECT_EQ(r.err, episode + "\n" + episode + "\n");
    EXPECT_FALSE(zr::file::exists(path + ".1")) << "lost records counted towards the rotation";
    const std::string file = readFile(path);
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file.back(), '\n');
    std::vector<std::string> messages;
    for (const auto& line : lines(file)) {
        const auto record = parseFileRecord(line);
        ASSERT_TRUE(record) << "not a whole record: " << line.substr(0, 200);
        messages.push_back(record->message);
    }
    const auto lost = [&](int n) {
        return "Logger: " + std::to_string(n) + " records could not be written to " + path +
               " and are lost: File too large";
    };
    std::size_t kept = 0;
    while (kept < messages.size() && messages[kept].rfind("record ", 0) == 0) ++kept;
    ASSERT_GT(kept, 0u);
    ASSERT_LT(kept, static_cast<std::size_t>(kFirstEpisode));
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < kept; ++i)
        expected.push_back("record " + std::to_string(i) + std::string(1000, 'x'));
    expected.push_back(lost(kFirstEpisode - static_cast<int>(kept)));
    for (int i = 0; i < 3; ++i) expected.push_back("after " + std::to_string(i));
    expected.push_back(lost(kSecondEpisode));
    expected.push_back("end");
    EXPECT_EQ(messages, expected);
}

// Length of an info record in the file, line break included.
std::size_t infoLength(unsigned id, std::size_t messageLength) {
    return ("[" + std::to_string(id) + "] [").size() + 26 + std::string("] [info] ").size() +
           messageLength + 1;
}

// Fills the first file with records that sum to exactly `total` characters;
// the last of them is "last..." and one "after" record follows.
int fillTo(const std::string& path, std::size_t total) {
    Logger logger;
    logger.addFileSink(path);
    std::size_t written = 0;
    unsigned id = 0;
    while (total - written >= infoLength(id, 1000) + 2000) {
        LOG(info) << std::string(1000, 'x');
        written += infoLength(id++, 1000);
    }
    const std::size_t lastLength = total - written - infoLength(id, 0);
    LOG(info) << "last" << std::string(lastLength - 4, 'y');
    LOG(info) << "after";
    return 0;
}

TEST(LoggerFile, RecordThatWouldReachTheSizeLimitStartsTheNextFile) {
    struct Case {
        const char* name;
        std::size_t total;     // size of the first file if nothing rotated early
        bool lastRecordMoves;  // the record reaching the total opens the new file
    };
    const Case cases[] = {
        {"one character below the limit stays", kLimit - 1, false},
        {"exactly the limit rotates first", kLimit, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto r = runInChild(dir, [&] { return fillTo(dir / "app.log", c.total); });
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string previous = readFile(dir / "app.log.1");
        const auto current = lines(readFile(dir / "app.log"));
        EXPECT_LT(previous.size(), kLimit);
        ASSERT_FALSE(previous.empty());
        EXPECT_EQ(previous.back(), '\n');
        if (c.lastRecordMoves) {
            ASSERT_EQ(current.size(), 2u);
            EXPECT_NE(current[0].find("[info] lastyyy"), std::string::npos);
            EXPECT_EQ(previous.size() + current[0].size() + 1, kLimit);
        } else {
            EXPECT_EQ(previous.size(), kLimit - 1);
            EXPECT_NE(lines(previous).back().find("[info] lastyyy"), std::string::npos);
            ASSERT_EQ(current.size(), 1u);
        }
        EXPECT_NE(current.back().find("[info] after"), std::string::npos);
    }
}

// A rotation that cannot move the file aside ("app.log.1" taken by what
// must stay) starts the file again all the same, so that the log stays
// bounded; the loss is said in the new file and on standard error. At
// start-up the last run's records are appended to instead, and they stay
// until this run has written a rotation's worth itself.
TEST(LoggerFile, ABlockedRotationKeepsTheLogBoundedAndSaysSo) {
    zr::test::SkippedCases skipped;
    for (const auto& kind : zr::test::nonRegulars()) {
        for (const bool fullLastRun : {false, true}) {
            const std::string name =
                std::string(kind.kind) + (fullLastRun ? ", last run at the bound" : "");
            SCOPED_TRACE(name);
            TempDir dir;
            const std::string path = dir / "log/app.log";
            const std::string older = path + ".1";
            ASSERT_TRUE(zr::file::makeDirectories(dir / "log"));
            std::string whyNot;
            if (!kind.make(older, whyNot)) {
                skipped.add(name, whyNot);
                continue;
            }
            const std::string lastRun(kLimit - 2, 'p');
            if (fullLastRun) zr::test::writeFile(path, lastRun + "\n");
            // After a full last run: 1000-character records until the file
            // is started again; the size it had just before goes to stdout.
            const auto r = runInChild(dir, [&] {
                if (!fullLastRun) return fillTo(path, kLimit);
                Logger logger;
                logger.addFileSink(path);
                LOG(info) << "first";
                std::size_t largest = 0;
                for (int i = 0; i < 3000; ++i) {
                    LOG(info) << std::string(1000, 'x');
                    struct stat st {};
                    if (::stat(path.c_str(), &st) != 0) return 2;
                    const auto size = static_cast<std::size_t>(st.st_size);
                    if (size < largest) break;
                    largest = size;
                }
                LOG(info) << "after";
                std::cout << largest;
                return 0;
            });
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(kind.intact(older));

            const std::string why = "Not moving aside " + path + ": " + older + " is " + kind.kind +
                                    ", not a regular file";
            const std::string kept = "Logger: the last run's records stay in " + path +
                                     " and new ones follow them: " + why;
            const std::string file = readFile(path);
            const auto current = lines(file);
            ASSERT_EQ(current.size(), 3u) << file.substr(0, 2000);
            EXPECT_LT(file.size(), kLimit);
            const auto cut = parseFileRecord(current[0]);
            const auto noted = parseFileRecord(current[1]);
            const auto after = parseFileRecord(current[2]);
            ASSERT_TRUE(cut && noted && after) << current[0] << "\n" << current[1];
            // The record that found the file full, the word on the cut, the next record.
            EXPECT_EQ(cut->message.substr(0, 5), fullLastRun ? "xxxxx" : "lasty");
            EXPECT_EQ(noted->severity, "error");
            EXPECT_EQ(noted->id, cut->id + 1);
            EXPECT_EQ(after->id, cut->id + 2);
            EXPECT_EQ(after->message, "after");
            std::size_t dropped = kLimit - (current[0].size() + 1);
            if (fullLastRun) {
                // The last run's records stayed while this run wrote a
                // rotation's worth, and no more.
                dropped = std::stoul(r.out);
                const std::size_t thisRun = dropped - (lastRun.size() + 1);
                EXPECT_LT(thisRun, kLimit);
                EXPECT_GE(thisRun + current[0].size() + 1, kLimit);
                EXPECT_EQ(file.find(std::string(100, 'p')), std::string::npos);
            }
            const std::string cutNote = "Logger: rotation of " + path + " blocked, " +
                                        std::to_string(dropped) +
                                        " bytes of earlier records dropped: " + why;
            EXPECT_EQ(noted->message, cutNote);
            EXPECT_EQ(r.err, (fullLastRun ? kept + "\n" : std::string()) + cutNote + "\n");
        }
    }
    if (!skipped.empty()) GTEST_SKIP() << skipped.reasons();
}

// Child side of the midnight test, run in a fresh program under faketime
// (started before main so that nothing else has logged).
int midnightChild(const std::string& dir) {
    Logger logger;
    logger.addFileSink(dir + "/app.log");
    LOG(info) << "before midnight";
    const auto day = [] {
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        return tm.tm_mday;
    };
    const int start = day();
    for (int i = 0; i < 100 && day() == start; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    LOG(info) << "after midnight";
    return 0;
}

const bool kIsMidnightChild = [] {
    if (const char* dir = std::getenv(kMidnightEnv)) std::_Exit(midnightChild(dir));
    return false;
}();

bool haveFaketime() {
    return std::system("command -v faketime >/dev/null 2>&1") == 0;
}

TEST(LoggerFile, LocalMidnightStartsTheNextFile) {
    if (!haveFaketime()) GTEST_SKIP() << "faketime is not installed";
    if (zr::test::underEmulation())
        GTEST_SKIP() << "faketime cannot drive an emulated program: the native faketime's "
                        "library does not load into it, and the target's libfaketime does not "
                        "catch the 64-bit time calls";
    ASSERT_FALSE(kIsMidnightChild);
    TempDir dir;
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Local time three hours ahead of UTC: the rotation must follow the
        // local date, not the UTC one.
        ::setenv("TZ", "XST-3", 1);
        ::setenv(kMidnightEnv, dir.path().c_str(), 1);
        std::string asan = "verify_asan_link_order=0";
        if (const char* old = std::getenv("ASAN_OPTIONS")) asan = std::string(old) + ":" + asan;
        ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
        ::execlp("faketime", "faketime", "2024-05-01 23:59:58", self, (char*)nullptr);
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const auto before = lines(readFile(dir / "app.log.1"));
    const auto after = lines(readFile(dir / "app.log"));
    ASSERT_EQ(before.size(), 1u) << readFile(dir / "app.log.1");
    ASSERT_EQ(after.size(), 1u) << readFile(dir / "app.log");
    const auto a = parseFileRecord(before[0]);
    const auto b = parseFileRecord(after[0]);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->id, 0u);
    EXPECT_EQ(a->message, "before midnight");
    EXPECT_EQ(a->stamp.substr(0, 17), "2024-05-01 23:59:");
    EXPECT_EQ(b->id, 1u);
    EXPECT_EQ(b->message, "after midnight");
    EXPECT_EQ(b->stamp.substr(0, 17), "2024-05-02 00:00:");
}

}  // namespace
