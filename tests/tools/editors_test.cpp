// The factory tools run end to end: the calibration file each editor leaves
// (byte for byte), what they print, the files they refuse to touch, and the
// gain-DAC count that fendro writes to the simulated board.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <memory>

#include "FileUtil.hpp"
#include "ToolsFixture.hpp"

namespace tools_test {
namespace {

using testing::HasSubstr;
using testing::Not;

// The groups of a calibration document as its writer lays them out: one
// line, members in byte order of their keys, numbers in their shortest form.
struct Doc {
    std::string brisol = "[0.78,0.0047,3.7e-05,0.0,0.0]";
    std::string calDate = "\"2024-05-01\"";
    std::string model = "\"ZR20\"";
    std::string nembra = "[1.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0]";
    std::string serial = "\"ZR20-4711\"";
    std::string tovrin = "[1.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0]";
    std::string vgain = "[1456.0,-10.0,0.0625,0.0,0.0,0.0,0.0,0.0,0.0]";

    std::string text() const {
        return "{\"BRISOL\":" + brisol + ",\"Cal_Date\":" + calDate +
               ",\"Expander_Board\":true,\"Model\":" + model + ",\"NEMBRA\":" + nembra +
               ",\"Serial\":" + serial + ",\"TOVRIN\":" + tovrin + ",\"VGAIN\":" + vgain + "}";
    }
};

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct EditCase {
    const char* program;
    std::vector<std::string> args;
    std::vector<std::string> values;  // printed after the echo; none for yaskel
    std::string Doc::*group;          // what the run changes
    const char* written;              // its text in the new document
    const char* group2 = nullptr;     // yaskel changes three
    const char* group3 = nullptr;
};

class Editor : public testing::TestWithParam<EditCase> {
protected:
    Board board;
};

TEST_P(Editor, RewritesItsGroupAndKeepsTheRest) {
    const EditCase& c = GetParam();
    board.calibration(Doc{}.text());

    const Outcome r = run(board, c.program, c.args);
    ASSERT_EQ(r.status, 0) << r.err;

    Doc expected;
    if (c.group2 == nullptr) {
        expected.*c.group = c.written;
    } else {
        expected.calDate = c.written;
        expected.model = c.group2;
        expected.serial = c.group3;
    }
    EXPECT_EQ(board.calibrationText(), expected.text());

    const auto program = zr::test::builtProgram(c.program);
    EXPECT_EQ(lines(r.out),
              concat(concat(concat({program}, c.args), c.values), {expected.text(), "wrote cal data"}));
}

INSTANTIATE_TEST_SUITE_P(
    , Editor,
    testing::Values(
        // Printed with six digits, stored with all of them; a sixth number ignored.
        EditCase{"brisol",
                 {"0.314159265", "-2", "1e-05", "4.5", "0", "99"},
                 {"0.314159", "-2", "1e-05", "4.5", "0"},
                 &Doc::brisol,
                 "[0.314159265,-2.0,1e-05,4.5,0.0]"},
        EditCase{"vostrel",
                 {"1456.63917", "-10.1924028", "0.0623996241", "-0.000234375871",
                  "5.61494147e-07", "-8.56901389e-10", "8.01321815e-13", "-4.16524438e-16",
                  "9.18582368e-20"},
                 {"1456.64", "-10.1924", "0.0623996", "-0.000234376", "5.61494e-07",
                  "-8.56901e-10", "8.01322e-13", "-4.16524e-16", "9.18582e-20"},
                 &Doc::vgain,
                 "[1456.63917,-10.1924028,0.0623996241,-0.000234375871,5.61494147e-07,"
                 "-8.56901389e-10,8.01321815e-13,-4.16524438e-16,9.18582368e-20]"},
        EditCase{"nembra",
                 {"1", "2", "3", "4", "5", "6", "7", "8", "9"},
                 {"1", "2", "3", "4", "5", "6", "7", "8", "9"},
                 &Doc::nembra,
                 "[1.0,2.0,3.0,4.0,5.0,6.0,7.0,8.0,9.0]"},
        EditCase{"tovrin",
                 {"0.5", "0.25", "0", "0", "0", "0", "0", "0", "-0.125"},
                 {"0.5", "0.25", "0", "0", "0", "0", "0", "0", "-0.125"},
                 &Doc::tovrin,
                 "[0.5,0.25,0.0,0.0,0.0,0.0,0.0,0.0,-0.125]"},
        // One quoted word with spaces stays one field; texts are copied unchanged.
        EditCase{"yaskel",
                 {"2026-12-14T10:00:00", "ZR30", "SN 0042 \"b\""},
                 {},
                 nullptr,
                 "\"2026-12-14T10:00:00\"",
                 "\"ZR30\"",
                 "\"SN 0042 \\\"b\\\"\""}),
    [](const auto& info) { return std::string(info.param.program); });

TEST(Editors, VectorsLongerOrShorterThanTheGroupKeepOrGainElements) {
    Board board;
    Doc start;
    start.tovrin = "[1.0,2.0,3.0,4.0,5.0,6.0,7.0,8.0,9.0,10.0,11.0,12.0]";
    start.brisol = "[0.5,0.25]";
    board.calibration(start.text());

    ASSERT_EQ(run(board, "tovrin", {"9", "8", "7", "6", "5", "4", "3", "2", "1"}).status, 0);
    ASSERT_EQ(run(board, "brisol", {"1", "2", "3", "4", "5"}).status, 0);

    Doc expected;
    expected.tovrin = "[9.0,8.0,7.0,6.0,5.0,4.0,3.0,2.0,1.0,10.0,11.0,12.0]";
    expected.brisol = "[1.0,2.0,3.0,4.0,5.0]";
    EXPECT_EQ(board.calibrationText(), expected.text());
}

TEST(Editors, EachRunStartsFromTheFileThePreviousOneWrote) {
    Board board;
    board.calibration(Doc{}.text());
    ASSERT_EQ(run(board, "nembra", {"2", "0", "0", "0", "0", "0", "0", "0", "0"}).status, 0);
    ASSERT_EQ(run(board, "nembra", {"3", "0", "0", "0", "0", "0", "0", "0", "1"}).status, 0);
    ASSERT_EQ(run(board, "yaskel", {"2027-01-01", "ZR20", "77"}).status, 0);

    Doc expected;
    expected.nembra = "[3.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,1.0]";
    expected.calDate = "\"2027-01-01\"";
    expected.serial = "\"77\"";
    EXPECT_EQ(board.calibrationText(), expected.text());
}

TEST(Editors, AMissingFileBecomesTheDefaultsWithTheNewValues) {
    Board board;
    const Outcome r = run(board, "brisol", {"1", "2", "3", "4", "5"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string expected =
        R"({"BRISOL":[1.0,2.0,3.0,4.0,5.0],"Cal_Date":"2020-03-16T12:00:00",)"
        R"("Expander_Board":false,"Model":"ZR20","NEMBRA":[1.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],)"
        R"("Serial":"503917268","TOVRIN":[1.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],)"
        R"("VGAIN":[1456.63917,-10.1924028,0.0623996241,-0.000234375871,5.61494147e-07,)"
        R"(-8.56901389e-10,8.01321815e-13,-4.16524438e-16,9.18582368e-20]})";
    EXPECT_EQ(board.calibrationText(), expected);
    // The echo, then the reader's notice; the calibration code's log record
    // may follow (no log sink is set up in the editors).
    const auto out = lines(r.out);
    ASSERT_GE(out.size(), 14u) << r.out;
    EXPECT_EQ(out[6], "File not open");
    EXPECT_EQ(std::vector<std::string>(out.end() - 7, out.end()),
              (std::vector<std::string>{"1", "2", "3", "4", "5", expected, "wrote cal data"}));
}

TEST(Editors, AFileThatIsNoCalibrationDocumentIsLeftAlone) {
    for (const char* content :
         {"not json at all", "[1,2,3]", "{\"Serial\":42}", "{\"NEMBRA\":[1,\"x\"]}",
          "\n{\"Serial\":\"on the second line\"}"}) {
        Board board;
        board.calibration(content);
        for (const auto& [program, args] :
             {std::pair<const char*, std::vector<std::string>>{"brisol", {"1", "2", "3", "4", "5"}},
              {"yaskel", {"2026-12-14", "ZR20", "1"}}}) {
            const Outcome r = run(board, program, args);
            EXPECT_EQ(r.status, 1) << program << " on " << content;
            EXPECT_THAT(r.err, HasSubstr("refusing to edit the calibration file")) << program;
            EXPECT_THAT(r.out, Not(HasSubstr("wrote cal data")));
            EXPECT_THAT(r.out, Not(HasSubstr("{")));
            EXPECT_EQ(board.calibrationText(), content);
        }
    }
}

// A calibration file linked to a device node is no document either: the
// editor says what it is and leaves the node and the link as they were.
TEST(Editors, ACalibrationLinkedToADeviceNodeIsRefusedAndTheNodeStays) {
    Board board;
    const std::string file = board.at(kCalFile);
    const std::string node = board.at("/data/quorv/CAL_DATA");
    ASSERT_TRUE(zr::file::makeDirectories(board.at("/data/quorv")));
    ASSERT_TRUE(zr::file::makeDirectories(board.at("/etc/quorv")));
    std::string whyNot;
    if (!zr::test::makeTestDeviceNode(node, whyNot)) GTEST_SKIP() << whyNot;
    ASSERT_EQ(::symlink(node.c_str(), file.c_str()), 0);
    const auto etc = zr::test::dirEntries(board.at("/etc/quorv"));

    const Outcome r = run(board, "nembra", {"1", "0", "0", "0", "0", "0", "0", "0", "0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "nembra: refusing to edit the calibration file " + file +
                         ": it is a character device, not a regular file; its serial and "
                         "coefficients would be replaced by defaults. Repair or remove it "
                         "first.\n");
    EXPECT_THAT(r.out, Not(HasSubstr("wrote cal data")));
    EXPECT_TRUE(zr::test::isTestDeviceNode(node));
    EXPECT_TRUE(zr::test::isSymlink(file));
    EXPECT_THAT(zr::test::dirEntries(board.at("/data/quorv")), testing::ElementsAre("CAL_DATA"));
    EXPECT_EQ(zr::test::dirEntries(board.at("/etc/quorv")), etc);
}

TEST(Editors, AFileThatCannotBeWrittenIsReported) {
    Board board;
    boost::filesystem::remove_all(board.at("/etc/quorv"));
    const Outcome r = run(board, "tovrin", {"1", "0", "0", "0", "0", "0", "0", "0", "0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("Failed to open file " + board.at(kCalFile) + "\n"));
    EXPECT_THAT(r.out, Not(HasSubstr("wrote cal data")));
    EXPECT_FALSE(boost::filesystem::exists(board.at("/etc/quorv")));
}

// Below a directory whose name holds a byte outside UTF-8 and a line break,
// the editor's lines on standard error name the file escaped: no line of
// theirs can be taken for another.
TEST(Editors, AFileNameReachesStandardErrorEscaped) {
    Board board;
    const std::string root = board.path() + "/" + zr::test::kForgingName;
    const std::string file = board.path() + "/" + zr::test::kForgingNameLogged + kCalFile;
    const Outcome r = run(board, "tovrin", {"1", "0", "0", "0", "0", "0", "0", "0", "0"},
                          {{"ZR_SIM_ROOT", root}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Failed to open file " + file + "\ntovrin: Failed to lock the directory of " +
                         file + ": No such file or directory\n");
    EXPECT_THAT(r.out, Not(HasSubstr("wrote cal data")));
    EXPECT_FALSE(boost::filesystem::exists(root));
}

TEST(Editors, AWrongCommandLineTouchesNothing) {
    struct Case {
        const char* program;
        std::vector<std::string> args;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"brisol", {"1", "2", "3", "4"}, "Not enough temperature coefficients.\n"},
        {"vostrel", {"1", "2", "3", "4", "5", "6", "7", "8"}, "Not enough VGA coefficients.\n"},
        {"nembra", {}, "Not enough cal coefficients.\n"},
        {"tovrin", {"1"}, "Not enough cal coefficients.\n"},
        {"yaskel", {"2026-12-14", "ZR20"}, "Not enough arguments.\n"},
        {"fendro", {}, "Not enough arguments.\n"},
        // Not wholly a number: nothing may reach the calibration as 0.0 or a prefix.
        {"brisol", {"1", "2", "3x", "4", "5"}, "coefficient 3 \"3x\" is not a finite number"},
        {"nembra", {"1", "", "0", "0", "0", "0", "0", "0", "0"}, "coefficient 2"},
        {"tovrin", {"nan", "0", "0", "0", "0", "0", "0", "0", "0"}, "coefficient 1"},
        {"vostrel", {"1", "2", "3", "4", "5", "6", "7", "8", "1e999"}, "coefficient 9"},
        {"brisol", {" 1", "2", "3", "4", "5"}, "coefficient 1"},
        // What the reader would cut or clean never reaches the file: a later
        // edit of another group would rewrite it.
        {"yaskel", {"2026-12-14", "ZR20", "\xff\xfe"}, "the serial number is not valid UTF-8"},
        {"yaskel", {"2026-12-14", "ZR20", std::string(256, 'S')},
         "the serial number is longer than 255 bytes"},
        {"yaskel", {"2026-12-14", std::string(300, 'M'), "1"}, "the model is longer than 255"},
        {"yaskel", {"2026-12-14", "ZR\xef\xb7\x90", "1"}, "the model is not valid UTF-8"},
        {"yaskel", {"\xef\xbf\xbe", "ZR20", "1"}, "the calibration date is not valid UTF-8"},
        {"fendro", {"many"}, "the DAC count \"many\" is not a number"},
    };
    for (const Case& c : cases) {
        Board board;
        board.calibration(Doc{}.text());
        zr::test::writeFile(board.at(kGainDacFile), "321");
        const Outcome r = run(board, c.program, c.args);
        EXPECT_EQ(r.status, 2) << c.program << " " << testing::PrintToString(c.args);
        EXPECT_THAT(r.err, HasSubstr(c.message)) << c.program;
        EXPECT_EQ(board.calibrationText(), Doc{}.text()) << c.program;
        EXPECT_EQ(board.gainDac(), "321") << c.program;
        // fendro converts its count after the set-up, so it has echoed by then.
        if (std::string(c.program) == "fendro" && !c.args.empty()) {
            EXPECT_THAT(r.out, Not(HasSubstr("Wrote Counts")));
        } else {
            EXPECT_EQ(r.out, "") << c.program;
        }
    }
}

// The texts that the reader would cut or clean, in a file that another tool
// or an older yaskel wrote: an editor of coefficients leaves them byte for
// byte as they are, and a text as long as the reader keeps is taken.
TEST(Editors, CoefficientEditorsNeverChangeTheIdentity) {
    Board board;
    Doc start;
    start.serial = "\"" + std::string(256, 'S') + "\"";
    start.model = "\"ZR\xef\xb7\x90\"";        // U+FDD0, a noncharacter
    start.calDate = "\"2024\xef\xbf\xbe\"";    // U+FFFE
    board.calibration(start.text());
    struct Step {
        const char* program;
        std::vector<std::string> args;
        std::string Doc::*group;
        const char* written;
    };
    const Step steps[] = {
        {"brisol", {"1", "2", "3", "4", "5"}, &Doc::brisol, "[1.0,2.0,3.0,4.0,5.0]"},
        {"vostrel", {"9", "8", "7", "6", "5", "4", "3", "2", "1"}, &Doc::vgain,
         "[9.0,8.0,7.0,6.0,5.0,4.0,3.0,2.0,1.0]"},
        {"nembra", {"2", "0", "0", "0", "0", "0", "0", "0", "0"}, &Doc::nembra,
         "[2.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0]"},
        {"tovrin", {"3", "0", "0", "0", "0", "0", "0", "0", "0"}, &Doc::tovrin,
         "[3.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0]"},
    };
    Doc expected = start;
    for (const Step& step : steps) {
        const Outcome r = run(board, step.program, step.args);
        ASSERT_EQ(r.status, 0) << step.program << ": " << r.err;
        expected.*step.group = step.written;
        EXPECT_EQ(board.calibrationText(), expected.text()) << step.program;
    }

    const std::string serial255(255, 'S');
    ASSERT_EQ(run(board, "yaskel", {"2027-01-01", "ZR30", serial255}).status, 0);
    ASSERT_EQ(run(board, "nembra", {"4", "0", "0", "0", "0", "0", "0", "0", "0"}).status, 0);
    expected.calDate = "\"2027-01-01\"";
    expected.model = "\"ZR30\"";
    expected.serial = "\"" + serial255 + "\"";
    expected.nembra = "[4.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0]";
    EXPECT_EQ(board.calibrationText(), expected.text());
}

// brisol and nembra started together on one file, again and again: both
// changes are in the file every time.
TEST(Editors, ConcurrentEditorsKeepBothChanges) {
    constexpr int kPairs = 60;
    Board board;
    board.calibration(Doc{}.text());
    for (int k = 1; k <= kPairs; ++k) {
        const std::string value = std::to_string(k);
        auto temperature = start(board, "brisol", {value, "0", "0", "0", "0"},
                                 "brisol-pair-" + value);
        auto forward = start(board, "nembra", {value, "0", "0", "0", "0", "0", "0", "0", "0"},
                             "nembra-pair-" + value);
        ASSERT_EQ(temperature->wait(60s), 0) << temperature->stderrText();
        ASSERT_EQ(forward->wait(60s), 0) << forward->stderrText();
        expectNoSanitizerReport("brisol", temperature->stderrText());
        expectNoSanitizerReport("nembra", forward->stderrText());
        Doc expected;
        expected.brisol = "[" + value + ".0,0.0,0.0,0.0,0.0]";
        expected.nembra = "[" + value + ".0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0]";
        ASSERT_EQ(board.calibrationText(), expected.text()) << "pair " << k;
    }
    EXPECT_EQ(zr::test::dirEntries(board.at("/etc/quorv")), std::set<std::string>{"CAL_DATA"});
}

struct stat statOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

TEST(Editors, AnEditKeepsTheModeOwnerAndGroupOfTheFile) {
    Board board;
    board.calibration(Doc{}.text());
    const std::string file = board.at(kCalFile);
    // Someone else's file where root runs the test; the caller's own elsewhere.
    const uid_t owner = ::geteuid() == 0 ? 65534 : ::geteuid();
    const gid_t group = ::geteuid() == 0 ? 65534 : ::getegid();
    ASSERT_EQ(::chown(file.c_str(), owner, group), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);

    for (const auto& [program, args] :
         {std::pair<const char*, std::vector<std::string>>{"tovrin",
                                                           {"5", "0", "0", "0", "0", "0", "0", "0", "0"}},
          {"yaskel", {"2027-01-01", "ZR20", "99"}}}) {
        const Outcome r = run(board, program, args);
        ASSERT_EQ(r.status, 0) << program << ": " << r.err;
        const struct stat st = statOf(file);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << program;
        EXPECT_EQ(st.st_uid, owner) << program;
        EXPECT_EQ(st.st_gid, group) << program;
    }
    EXPECT_THAT(board.calibrationText(), HasSubstr("\"Serial\":\"99\""));
    EXPECT_THAT(board.calibrationText(), HasSubstr("\"TOVRIN\":[5.0,"));
}

// A writable directory is no licence to replace a file that the caller may
// not write. Run as the unprivileged user "nobody".
TEST(Editors, AFileTheCallerMayNotWriteIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the editor as another user";
    if (zr::test::underEmulation()) GTEST_SKIP() << "setpriv cannot start an emulated program";
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv on this machine";
    const std::vector<std::string> asNobody = {"--reuid=65534", "--regid=65534",
                                               "--clear-groups", "--"};
    Board board;
    auto probe = start(board, "/usr/bin/setpriv",
                       {"--reuid=65534", "--regid=65534", "--clear-groups", "--", "test", "-x",
                        zr::test::builtProgram("brisol")},
                       "probe");
    if (probe->wait(60s) != 0)
        GTEST_SKIP() << "the built programs are out of reach of nobody: " << probe->stderrText();

    const std::string dir = board.at("/etc/quorv");
    const std::string file = board.at(kCalFile);
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    struct Case {
        const char* name;
        uid_t owner;
        mode_t mode;
        bool refused;
        uid_t ownerAfter;  // what an edit can keep: nobody cannot give a file to root
    };
    const Case cases[] = {
        {"root's file, readable by all", 0, 0644, true, 0},
        {"nobody's own read-only file", 65534, 0444, true, 65534},
        {"nobody's own file", 65534, 0640, false, 65534},
        {"root's file that all may write", 0, 0666, false, 65534},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        board.calibration(Doc{}.text());
        ASSERT_EQ(::chown(file.c_str(), c.owner, 65534), 0);
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        std::vector<std::string> args = asNobody;
        for (const char* a : {"", "1", "2", "3", "4", "5"}) args.push_back(a);
        args[asNobody.size()] = zr::test::builtProgram("brisol");
        auto editor = start(board, "/usr/bin/setpriv", args, "brisol-as-nobody");
        const auto status = editor->wait(60s);
        expectNoSanitizerReport("brisol", editor->stderrText());
        const struct stat st = statOf(file);
        EXPECT_EQ(st.st_uid, c.ownerAfter);
        EXPECT_EQ(st.st_gid, 65534u);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(zr::test::dirEntries(dir), std::set<std::string>{"CAL_DATA"});
        if (c.refused) {
            EXPECT_EQ(status, 1);
            EXPECT_THAT(editor->stderrText(), HasSubstr("Failed to open file " + file + "\n"));
            EXPECT_THAT(editor->stdoutText(), Not(HasSubstr("wrote cal data")));
            EXPECT_EQ(board.calibrationText(), Doc{}.text());
        } else {
            EXPECT_EQ(status, 0) << editor->stderrText();
            Doc expected;
            expected.brisol = "[1.0,2.0,3.0,4.0,5.0]";
            EXPECT_EQ(board.calibrationText(), expected.text());
            // Said when the owner could not be kept, and only then.
            EXPECT_EQ(editor->stderrText().find("Note: the owner or group of " + file) !=
                          std::string::npos,
                      c.owner != c.ownerAfter)
                << editor->stderrText();
        }
    }
}

// A valid first line before a huge tail is edited without reading the tail;
// a first line beyond the bound is no calibration document.
TEST(Editors, LargeFilesAreReadNoFurtherThanTheBound) {
    Board board;
    const std::string file = board.at(kCalFile);
    board.calibration(Doc{}.text() + "\n");
    ASSERT_EQ(::truncate(file.c_str(), 600LL << 20), 0);
    const Outcome edited = run(board, "brisol", {"1", "2", "3", "4", "5"});
    ASSERT_EQ(edited.status, 0) << edited.err;
    Doc expected;
    expected.brisol = "[1.0,2.0,3.0,4.0,5.0]";
    EXPECT_EQ(board.calibrationText(), expected.text());

    // An array of numbers that makes the first line one byte too long.
    const std::string head = "{\"VGAIN\":[";
    std::string line = head;
    while (line.size() + 3 < (1u << 20) + 1) line += "0,";
    line += "0]}";
    ASSERT_EQ(line.size(), (1u << 20) + 1);
    board.calibration(line);
    const Outcome refused = run(board, "nembra", {"1", "0", "0", "0", "0", "0", "0", "0", "0"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.err, HasSubstr("its first line is longer than 1048576 bytes"));
    EXPECT_TRUE(board.calibrationText() == line) << "the file was changed";
}

TEST(Fendro, WritesTheLowSixteenBitsOfTheCountToTheGainDac) {
    struct Case {
        const char* argument;
        const char* count;
    };
    Board board;
    board.calibration(Doc{}.text());
    for (const Case& c : {Case{"1234", "1234"}, Case{"70000", "4464"}, Case{"-1", "65535"},
                          Case{"  2048 volts", "2048"}}) {
        const Outcome r = run(board, "fendro", {c.argument});
        EXPECT_EQ(r.status, 0) << c.argument << ": " << r.err;
        EXPECT_EQ(lines(r.out), (std::vector<std::string>{zr::test::builtProgram("fendro"),
                                                          c.argument, "Wrote Counts"}));
        EXPECT_EQ(board.gainDac(), c.count) << c.argument;
    }
    EXPECT_EQ(board.calibrationText(), Doc{}.text());
}

}  // namespace
}  // namespace tools_test
