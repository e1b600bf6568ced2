// The factory tools run end to end: the calibration file each editor leaves
// (byte for byte), what they print, the files they refuse to touch, and the
// gain-DAC count that fendro writes to the simulated board.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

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

TEST(Editors, AFileThatCannotBeWrittenIsReported) {
    Board board;
    boost::filesystem::remove_all(board.at("/etc/quorv"));
    const Outcome r = run(board, "tovrin", {"1", "0", "0", "0", "0", "0", "0", "0", "0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("Failed to open file " + board.at(kCalFile) + "\n"));
    EXPECT_THAT(r.out, Not(HasSubstr("wrote cal data")));
    EXPECT_FALSE(boost::filesystem::exists(board.at("/etc/quorv")));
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
        {"yaskel", {"2026-12-14", "ZR20", "\xff\xfe"}, "the serial number is not valid UTF-8"},
        {"yaskel", {"2026-12-14", std::string(300, 'M'), "1"}, "the model is longer than"},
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
