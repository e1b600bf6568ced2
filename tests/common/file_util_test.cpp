// The whole-file helpers: atomic replacement through symbolic links, the
// clean-up of temporaries that a killed writer left, and reads that refuse
// what is not a regular file instead of blocking on it.

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "FileUtil.hpp"
#include "support/TestSupport.hpp"

namespace {

using zr::test::readFile;
using zr::test::TempDir;
using zr::test::writeFile;

// Returns a link's own text, or an empty string when the path is no link or is missing. readlink
// does not terminate the text, so its returned length sizes the string.
std::string linkText(const std::string& path) {
    char buffer[4096];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
    return n < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
}

TEST(WriteAtomic, ReplacesTheFileALinkPointsAtAndKeepsTheLink) {
    struct Case {
        const char* name;
        // Links made in etc/, in order: (link name, link text); the first is
        // the one written through. "@" stands for the temporary directory.
        std::vector<std::pair<std::string, std::string>> links;
        bool targetExists;
    };
    // The cases cover an absolute link, a relative one resolved from etc/ (so "../data" reaches
    // data/), a chain of two, and a link to a target that the write itself must create.
    const Case cases[] = {
        {"absolute link", {{"settings.json", "@/data/settings.json"}}, true},
        {"relative link", {{"settings.json", "../data/settings.json"}}, true},
        {"chain of two links",
         {{"settings.json", "hop.json"}, {"hop.json", "@/data/settings.json"}},
         true},
        {"link to a file not made yet", {{"settings.json", "@/data/settings.json"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_TRUE(zr::file::makeDirectories(dir / "etc"));
        ASSERT_TRUE(zr::file::makeDirectories(dir / "data"));
        if (c.targetExists) writeFile(dir / "data/settings.json", "old");
        // Each pair is copied, so replacing "@" with the directory changes only the copy and not
        // the case table.
        for (auto [name, text] : c.links) {
            if (text[0] == '@') text = dir.path() + text.substr(1);
            ASSERT_EQ(::symlink(text.c_str(), (dir / ("etc/" + name)).c_str()), 0);
        }
        const std::string link = dir / "etc/settings.json";
        const std::string before = linkText(link);

        // The write goes through the link. Afterwards the link must still be a link with unchanged
        // text, and the file it names must hold the content with mode 0600, even when newly
        // created.
        zr::file::writeAtomic(link, "new", 0600);

        EXPECT_TRUE(zr::test::isSymlink(link));
        EXPECT_EQ(linkText(link), before);
        EXPECT_EQ(readFile(dir / "data/settings.json"), "new");
        struct stat st {};
        ASSERT_EQ(::stat((dir / "data/settings.json").c_str(), &st), 0);
        // Masking with 0777 keeps only the permission bits and drops the file-type bits from
        // st_mode.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // No temporary is left on either side.
        std::set<std::string> links;
        for (const auto& l : c.links) links.insert(l.first);
        // etc must hold exactly the links made and data only settings.json, so a temporary left on
        // either side fails the test.
        EXPECT_EQ(zr::test::dirEntries(dir / "etc"), links);
        EXPECT_THAT(zr::test::dirEntries(dir / "data"), testing::ElementsAre("settings.json"));
    }
}

using zr::test::NonRegular;
using zr::test::nonRegulars;

// A device node, FIFO, socket or directory in the place of a document, or at
// the end of its link, is never replaced (rename(2) would silently replace
// all but the directory): the write fails and nothing is made.
TEST(WriteAtomic, ReplacesNothingButARegularFile) {
    using Writer = std::function<void(const std::string&)>;
    // Both writers run over every kind of non-regular file, once directly and once through a link,
    // and must refuse with the same message form.
    const std::pair<const char*, Writer> writers[] = {
        {"writeAtomic", [](const std::string& p) { zr::file::writeAtomic(p, "new", 0600); }},
        {"replaceKeepingAttributes",
         [](const std::string& p) { zr::file::replaceKeepingAttributes(p, "new"); }},
    };
    // Cases the environment cannot build are recorded rather than failed. Every other case still
    // runs and is checked, and the test reports as skipped with the reasons only at the end.
    zr::test::SkippedCases skipped;
    for (const auto& kind : nonRegulars()) {
        for (const bool throughLink : {false, true}) {
            for (const auto& [writerName, write] : writers) {
                const std::string name = std::string(kind.kind) +
                                         (throughLink ? " through a link, " : ", ") + writerName;
                SCOPED_TRACE(name);
                TempDir dir;
                ASSERT_TRUE(zr::file::makeDirectories(dir / "etc"));
                ASSERT_TRUE(zr::file::makeDirectories(dir / "data"));
                const std::string path = dir / "etc/settings.json";
                // Through a link, path is a link in etc and target is the non-regular thing in
                // data; otherwise both name the same place.
                const std::string target = throughLink ? dir / "data/settings.json" : path;
                std::string whyNot;
                if (!kind.place(path, target, whyNot)) {
                    skipped.add(name, whyNot);
                    continue;
                }
                // Both directories are listed before the write so that any entry it made or
                // removed shows up afterwards.
                const auto etc = zr::test::dirEntries(dir / "etc");
                const auto data = zr::test::dirEntries(dir / "data");

                try {
                    write(path);
                    ADD_FAILURE() << "no error";
                } catch (const std::runtime_error& e) {
                    // The message names the path, then either "it" or, through a link, the
                    // resolved target, followed by the kind.
                    EXPECT_EQ(std::string(e.what()), "Not replacing " + path + ": " +
                                                         (throughLink ? target : "it") + " is " +
                                                         kind.kind + ", not a regular file");
                }
                // Whatever stood at the target is checked to be still there, as it was.
                EXPECT_TRUE(kind.intact(target));
                if (throughLink) {
                    // The link's text is unchanged, so the writer did not replace the link itself
                    // either.
                    EXPECT_EQ(linkText(path), target);
                }
                EXPECT_EQ(zr::test::dirEntries(dir / "etc"), etc);
                EXPECT_EQ(zr::test::dirEntries(dir / "data"), data);
            }
        }
    }
    if (!skipped.empty()) GTEST_SKIP() << skipped.reasons();
}

TEST(MoveAside, MovesOnlyARegularFileOntoNothingOrARegularFile) {
    struct Case {
        const char* name;
        bool throughLink;
        const NonRegular* atName;   // in the place of the file; null: a regular file
        const NonRegular* atAside;  // at "<file>.bad"; null: nothing, or a regular file
        bool oldAside;              // a regular "<file>.bad" from before
        bool asideLinked = false;   // "<file>.bad" is a link to atAside, made elsewhere
    };
    // These indexes rely on the order nonRegulars returns; the variable names give the kinds
    // expected at 0, 1 and 3.
    const NonRegular* node = &nonRegulars()[0];
    const NonRegular* fifo = &nonRegulars()[1];
    const NonRegular* folder = &nonRegulars()[3];
    const Case cases[] = {
        {"regular file", false, nullptr, nullptr, false},
        {"regular file through a link", true, nullptr, nullptr, false},
        {"regular file over an older aside", false, nullptr, nullptr, true},
        {"device node", false, node, nullptr, false},
        {"device node through a link", true, node, nullptr, false},
        {"FIFO through a link", true, fifo, nullptr, false},
        {"directory through a link", true, folder, nullptr, false},
        {"device node at the aside name", false, nullptr, node, false},
        {"directory at the aside name, through a link", true, nullptr, folder, false},
        // rename replaces the link itself, never what it points at.
        {"link to a FIFO at the aside name", false, nullptr, fifo, false, true},
    };
    zr::test::SkippedCases skipped;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_TRUE(zr::file::makeDirectories(dir / "etc"));
        ASSERT_TRUE(zr::file::makeDirectories(dir / "data"));
        const std::string path = dir / "etc/settings.json";
        const std::string target = c.throughLink ? dir / "data/settings.json" : path;
        // The aside name is built from the resolved target, so through a link it lands in data/
        // beside the target and not in etc/ beside the link.
        const std::string aside = target + ".bad";
        // When the aside is to be a link, the non-regular thing is made at dir/elsewhere and the
        // aside name becomes a link to it.
        const std::string asideMade = c.asideLinked ? dir / "elsewhere" : aside;
        std::string whyNot;
        if (c.atName) {
            if (!c.atName->make(target, whyNot)) {
                skipped.add(c.name, whyNot);
                continue;
            }
        } else {
            writeFile(target, "unusable");
        }
        if (c.atAside && !c.atAside->make(asideMade, whyNot)) {
            skipped.add(c.name, whyNot);
            continue;
        }
        if (c.asideLinked) {
            ASSERT_EQ(::symlink(asideMade.c_str(), aside.c_str()), 0);
        }
        if (c.oldAside) writeFile(aside, "older");
        if (c.throughLink) {
            // The link at path is made last, once everything it and the aside refer to exists.
            ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
        }
        auto etc = zr::test::dirEntries(dir / "etc");
        auto data = zr::test::dirEntries(dir / "data");

        // A move is expected only for a regular file at the name, going onto nothing, onto an
        // older regular aside, or onto a link at the aside name. For example, "device node at the
        // aside name" has atAside set without asideLinked, so it must be refused.
        const bool moves = !c.atName && (!c.atAside || c.asideLinked);
        std::string error;
        try {
            // moveAside returns the aside path it used, target + ".bad".
            EXPECT_EQ(zr::file::moveAside(path, ".bad"), aside);
        } catch (const std::runtime_error& e) {
            error = e.what();
        }

        if (c.throughLink) {
            EXPECT_EQ(linkText(path), target) << "the link stays";
        }
        if (moves) {
            EXPECT_EQ(error, "");
            // The aside is now a regular file holding the moved content, no longer a link; in the
            // linked case the FIFO it pointed at is left untouched.
            EXPECT_FALSE(zr::test::isSymlink(aside));
            EXPECT_EQ(readFile(aside), "unusable");
            EXPECT_FALSE(zr::file::exists(target));
            if (c.asideLinked) {
                EXPECT_TRUE(c.atAside->intact(asideMade));
            }
            // The expected listing of the directory holding the target loses settings.json and
            // gains settings.json.bad. In the linked-aside case that name already existed, so the
            // insert changes nothing.
            auto& changed = c.throughLink ? data : etc;
            changed.erase("settings.json");
            changed.insert("settings.json.bad");
        } else if (c.atName) {
            // A refusal over what stands at the name puts that name, or the link's target, in the
            // error and leaves the thing there as it was.
            EXPECT_EQ(error, "Not moving aside " + path + ": " + (c.throughLink ? target : "it") +
                                 " is " + c.atName->kind + ", not a regular file");
            EXPECT_TRUE(c.atName->intact(target));
        } else {
            // A refusal over what stands at the aside name gives the aside's full path, and the
            // file is still at the target with its content.
            EXPECT_EQ(error, "Not moving aside " + path + ": " + aside + " is " + c.atAside->kind +
                                 ", not a regular file");
            EXPECT_TRUE(c.atAside->intact(aside));
            EXPECT_EQ(readFile(target), "unusable");
        }
        // In every case no other entry appeared in, or vanished from, either directory.
        EXPECT_EQ(zr::test::dirEntries(dir / "etc"), etc);
        EXPECT_EQ(zr::test::dirEntries(dir / "data"), data);
    }
    if (!skipped.empty()) GTEST_SKIP() << skipped.reasons();
}

// Real writers and real start-up sweeps at once, on one file, with each way
// of making the temporary: no write may lose its temporary to a sweep, and
// nothing is left behind.
TEST(WriteAtomic, ConcurrentWritersAndStartUpSweepsLoseNoLiveTemporary) {
    using zr::file::detail::Temporary;
    // 8 writers doing 150 writes each make 1200 writes per way of creating the temporary, all
    // racing two sweepers.
    constexpr int kWriters = 8;
    constexpr int kWritesEach = 150;
    // The unnamed and named temporaries each get a fresh directory and their own run.
    for (const Temporary how : {Temporary::Unnamed, Temporary::Named}) {
        SCOPED_TRACE(how == Temporary::Unnamed ? "unnamed" : "named");
        TempDir dir;
        const std::string path = dir / "CAL_DATA";
        writeFile(path, "start");
        std::atomic<bool> writing{true};
        std::atomic<int> written{0};
        std::vector<std::string> failures;
        std::mutex failuresMutex;
        std::vector<std::thread> sweepers;
        for (int s = 0; s < 2; ++s) {
            // Each sweeper runs removeStaleTemporaries on the same path in a loop until the
            // writers finish. A sweep that removed a live writer's temporary would make that write
            // throw, and the throw would land in failures.
            sweepers.emplace_back([&] {
                while (writing) zr::file::removeStaleTemporaries(path);
            });
        }
        std::vector<std::thread> writers;
        for (int w = 0; w < kWriters; ++w) {
            writers.emplace_back([&, w] {
                for (int k = 0; k < kWritesEach; ++k) {
                    try {
                        zr::file::detail::writeAtomic(path, "writer " + std::to_string(w), 0644,
                                                      how);
                        ++written;
                    } catch (const std::exception& e) {
                        std::lock_guard<std::mutex> lock(failuresMutex);
                        failures.push_back(e.what());
                    }
                }
            });
        }
        for (auto& t : writers) t.join();
        // writing is cleared only after every writer has joined, so the sweeps cover the whole
        // period of writing.
        writing = false;
        for (auto& t : sweepers) t.join();

        EXPECT_EQ(written, kWriters * kWritesEach);
        EXPECT_EQ(failures.size(), 0u) << "first: " << (failures.empty() ? "" : failures.front());
        // The file ends as one writer's complete text, and CAL_DATA is the only entry, so neither
        // writers nor sweeps left a temporary behind.
        EXPECT_THAT(readFile(path), testing::StartsWith("writer "));
        EXPECT_THAT(zr::test::dirEntries(dir.path()), testing::ElementsAre("CAL_DATA"));
    }
}

// Two links name each other, so the path never resolves. The writer must throw an error naming the
// path and leave both links in place.
TEST(WriteAtomic, LinkLoopIsAnErrorThatNamesThePath) {
    TempDir dir;
    ASSERT_EQ(::symlink("b", (dir / "a").c_str()), 0);
    ASSERT_EQ(::symlink("a", (dir / "b").c_str()), 0);
    try {
        zr::file::writeAtomic(dir / "a", "x");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), testing::HasSubstr(dir / "a"));
    }
    EXPECT_TRUE(zr::test::isSymlink(dir / "a"));
    EXPECT_TRUE(zr::test::isSymlink(dir / "b"));
}

TEST(RemoveStaleTemporaries, RemovesOnlyUnheldTemporariesOfThatFile) {
    TempDir dir;
    ASSERT_TRUE(zr::file::makeDirectories(dir / "etc"));
    ASSERT_TRUE(zr::file::makeDirectories(dir / "data"));
    writeFile(dir / "data/settings.json", "live");
    ASSERT_EQ(::symlink((dir / "data/settings.json").c_str(), (dir / "etc/settings.json").c_str()),
              0);
    // The removed names are '.' + the file name + '.' + six letters or digits. Each name in others
    // breaks that form in one way (too long, a '-', no leading dot, another file's name, only
    // three letters, a trailing '~'), or is the live file or the held temporary.
    const char* const stale[] = {".settings.json.a1B2c3", ".settings.json.ZZZZZZ"};
    const char* const others[] = {
        "settings.json",          ".settings.json.held01",  ".settings.json.toolong",
        ".settings.json.ab-c12",  "settings.json.a1B2c3",   ".other.json.a1B2c3",
        ".settings.json.bad",     "settings.json.bad",      ".settings.json.a1B2c3~"};
    for (const char* name : stale) writeFile(dir / ("data/" + std::string(name)), "copy");
    for (const char* name : others) {
        // settings.json already holds "live", so it is not overwritten here.
        if (std::string(name) != "settings.json") writeFile(dir / ("data/" + std::string(name)), "x");
    }
    // A writer at work holds its temporary locked.
    const int held = ::open((dir / "data/.settings.json.held01").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    // The sweep is given the link in etc but works in data/, the directory of the link's target;
    // etc keeps only its link.
    zr::file::removeStaleTemporaries(dir / "etc/settings.json");
    ::close(held);

    // Every name in others remains and both stale copies are gone.
    std::set<std::string> expected(std::begin(others), std::end(others));
    EXPECT_EQ(zr::test::dirEntries(dir / "data"), expected);
    EXPECT_EQ(readFile(dir / "data/settings.json"), "live");
    EXPECT_TRUE(zr::test::isSymlink(dir / "etc/settings.json"));

    // Nothing to do, or no directory at all: no error.
    EXPECT_NO_THROW(zr::file::removeStaleTemporaries(dir / "data/settings.json"));
    // A directory that does not exist is not an error.
    EXPECT_NO_THROW(zr::file::removeStaleTemporaries(dir / "missing/settings.json"));
}

TEST(ReadRegularFiles, FifoOrDirectoryIsRefusedWithoutBlocking) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_TRUE(zr::file::makeDirectories(dir / "directory"));
    writeFile(dir / "file", "first\nsecond\n");
    for (const std::string name : {"fifo", "directory", "missing"}) {
        SCOPED_TRACE(name);
        const std::string path = dir / name;
        // Each reader runs on its own thread, so a read stuck opening the FIFO (an open for
        // reading waits for a writer) is caught by the 10-second deadline instead of hanging the
        // test.
        auto all = std::async(std::launch::async, [&] { return zr::file::readAll(path); });
        auto line = std::async(std::launch::async, [&] { return zr::file::readFirstLine(path); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        const bool done = all.wait_until(deadline) == std::future_status::ready &&
                          line.wait_until(deadline) == std::future_status::ready;
        if (!done) {
            // Unblock the readers so that the test can end, then fail.
            for (int i = 0; i < 2; ++i) ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));
            FAIL() << "the read blocked";
        }
        // Both readers give an empty result for a FIFO, a directory and a missing path alike.
        EXPECT_FALSE(all.get());
        EXPECT_FALSE(line.get());
    }
    EXPECT_EQ(zr::file::readAll(dir / "file"), "first\nsecond\n");
    // readFirstLine returns the first line without its line break.
    EXPECT_EQ(zr::file::readFirstLine(dir / "file"), "first");
}

// What stands in the place of a file that must be read is named, as the
// writers name it, and is never opened; a regular file is read up to the bound.
TEST(ReadRegularFile, SaysWhatStandsThereWhenItIsNoRegularFile) {
    zr::test::SkippedCases skipped;
    for (const auto& kind : nonRegulars()) {
        for (const bool throughLink : {false, true}) {
            const std::string name =
                std::string(kind.kind) + (throughLink ? " through a link" : "");
            SCOPED_TRACE(name);
            TempDir dir;
            ASSERT_TRUE(zr::file::makeDirectories(dir / "data"));
            const std::string path = dir / "default.json";
            const std::string target = throughLink ? dir / "data/default.json" : path;
            std::string whyNot;
            // Kinds the environment cannot make are recorded and skipped; the rest still run.
            if (!kind.place(path, target, whyNot)) {
                skipped.add(name, whyNot);
                continue;
            }
            try {
                zr::file::readRegularFile(path, 100);
                ADD_FAILURE() << "no error";
            } catch (const std::runtime_error& e) {
                // The message has the same form as the writers' refusals, with "Failed to read" in
                // front.
                EXPECT_EQ(std::string(e.what()), "Failed to read " + path + ": " +
                                                     (throughLink ? target : "it") + " is " +
                                                     kind.kind + ", not a regular file");
            }
            EXPECT_TRUE(kind.intact(target));
        }
    }

    TempDir dir;
    writeFile(dir / "file", "0123456789");
    // A file exactly as long as the bound is read whole. With bound 9 the same 10-byte file is
    // refused as "larger than 9 bytes", and a missing file gives the system's error text.
    EXPECT_EQ(zr::file::readRegularFile(dir / "file", 10), "0123456789");
    const std::pair<std::string, std::string> refused[] = {
        {"file", "larger than 9 bytes"}, {"missing", "No such file or directory"}};
    for (const auto& [name, why] : refused) {
        SCOPED_TRACE(name);
        try {
            zr::file::readRegularFile(dir / name, 9);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Failed to read " + (dir / name) + ": " + why);
        }
    }
    if (!skipped.empty()) GTEST_SKIP() << skipped.reasons();
}

// The callers log these messages and print them as they stand: a name with
// a line break or a byte outside UTF-8 in it must reach them escaped, once.
TEST(FileMessages, NameFilesThroughTheLogEscape) {
    using zr::test::kForgingName;
    using zr::test::kForgingNameLogged;
    TempDir dir;
    ASSERT_TRUE(zr::file::makeDirectories(dir / "etc"));
    ASSERT_TRUE(zr::file::makeDirectories(dir / "data"));
    // The FIFO is named kForgingName, and every message must carry kForgingNameLogged in its
    // place, the escaped form applied exactly once.
    const std::string fifo = dir / ("data/" + kForgingName);
    const std::string link = dir / "etc/settings.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::symlink(fifo.c_str(), link.c_str()), 0);
    const std::string fifoLogged = dir / ("data/" + kForgingNameLogged);
    // In a directory of that name, which does not exist.
    const std::string inMissing = dir / (kForgingName + "/settings.json");
    const std::string inMissingLogged = dir / (kForgingNameLogged + "/settings.json");

    const struct {
        const char* name;
        std::function<void()> run;
        std::string message;
    } cases[] = {
        {"writer through a link", [&] { zr::file::writeAtomic(link, "new"); },
         "Not replacing " + link + ": " + fifoLogged + " is a FIFO, not a regular file"},
        {"move-aside through a link", [&] { zr::file::moveAside(link, ".bad"); },
         "Not moving aside " + link + ": " + fifoLogged + " is a FIFO, not a regular file"},
        {"reader", [&] { zr::file::readRegularFile(fifo, 100); },
         "Failed to read " + fifoLogged + ": it is a FIFO, not a regular file"},
        {"writer in a missing directory", [&] { zr::file::writeAtomic(inMissing, "new"); },
         "Failed to create temporary file for " + inMissingLogged + ": No such file or directory"},
        {"editors' lock in a missing directory", [&] { zr::file::EditLock lock(inMissing); },
         "Failed to lock the directory of " + inMissingLogged + ": No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.run();
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    // Afterwards the link still names the FIFO, data holds only the FIFO, and the top directory
    // holds only data and etc, so no case created anything.
    EXPECT_EQ(linkText(link), fifo);
    EXPECT_EQ(zr::test::dirEntries(dir / "data"), std::set<std::string>{kForgingName});
    EXPECT_EQ(zr::test::dirEntries(dir.path()), (std::set<std::string>{"data", "etc"}));
}

TEST(ReadBounded, StopsAtTheFirstLineOrTheBound) {
    using Status = zr::file::BoundedText::Status;
    // Each case gives the content, the bound, the expected first-line status and text, and the
    // expected whole-file status.
    struct Case {
        const char* content;
        std::size_t bound;
        Status line;
        const char* lineText;
        Status all;
    };
    // "0123456789\nrest" with bound 10 reads its 10-byte first line even though the line break
    // makes 11, so the break is not counted; the whole 15 bytes are TooLarge. "01234567890\n" has
    // an 11-byte line, so it is TooLarge. An empty file with bound 0 is Read.
    const Case cases[] = {
        {"0123456789\nrest", 10, Status::Read, "0123456789", Status::TooLarge},
        {"01234567890\n", 10, Status::TooLarge, "", Status::TooLarge},
        {"0123456789", 10, Status::Read, "0123456789", Status::Read},
        {"\n0123456789", 10, Status::Read, "", Status::TooLarge},
        {"", 0, Status::Read, "", Status::Read},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        writeFile(dir / "file", c.content);
        const auto line = zr::file::readFirstLineBounded(dir / "file", c.bound);
        EXPECT_EQ(line.status, c.line);
        EXPECT_EQ(line.text, c.lineText);
        const auto all = zr::file::readAllBounded(dir / "file", c.bound);
        EXPECT_EQ(all.status, c.all);
        // The text is filled only on Read; a TooLarge result comes back with empty text.
        EXPECT_EQ(all.text, c.all == Status::Read ? c.content : "");
    }
    const auto missing = zr::file::readFirstLineBounded(dir / "missing", 10);
    EXPECT_EQ(missing.status, Status::Unreadable);
    // A missing file is Unreadable and keeps its errno, ENOENT, in error.
    EXPECT_EQ(missing.error, ENOENT);
}

// A short first line before a large tail: the tail is never read, nor more
// than the bound of a long first line.
TEST(ReadBounded, NeverReadsTheTail) {
    // The tail is 64 MiB and the bound 1 MiB. The long file's first line is bound + 1 bytes of 'x'
    // followed by zeros, with no line break anywhere.
    constexpr off_t kTail = 64 << 20;
    constexpr std::size_t kBound = 1 << 20;
    TempDir dir;
    writeFile(dir / "tail", "{\"Serial\":\"1\"}\n");
    writeFile(dir / "long", std::string(kBound + 1, 'x'));
    for (const char* name : {"tail", "long"}) ASSERT_EQ(::truncate((dir / name).c_str(), kTail), 0);

    auto before = zr::test::bytesReadSoFar();
    EXPECT_EQ(zr::file::readFirstLine(dir / "tail"), "{\"Serial\":\"1\"}");
    // Reading the short first line costs under 1 MiB, although the file is 64 MiB.
    EXPECT_LT(zr::test::bytesReadSoFar() - before, 1u << 20);
    before = zr::test::bytesReadSoFar();
    EXPECT_EQ(zr::file::readFirstLineBounded(dir / "long", kBound).status,
              zr::file::BoundedText::Status::TooLarge);
    EXPECT_EQ(zr::file::readAllBounded(dir / "tail", kBound).status,
              zr::file::BoundedText::Status::TooLarge);
    // Both bounded reads stop near the bound, the long line as TooLarge and the tail file read
    // whole as TooLarge. Together they stay under two bounds plus 1 MiB.
    EXPECT_LT(zr::test::bytesReadSoFar() - before, 2 * kBound + (1u << 20));
}

}  // namespace
