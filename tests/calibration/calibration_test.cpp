/*
 * Checks the calibration record end to end: its defaults and their one-line JSON text, loading
 * through JsonFileReader, and writing with WriteCalibrationFile. A file that cannot be parsed as a
 * single one-line object gives every default, while a partly valid one keeps its usable members
 * and logs the rest. The writer produces exactly CalibrationDocument, whose text reads back to an
 * equal record. It refuses to replace a document the reader could not take, and keeps the old file
 * when the write or the encoding fails. The fixture gives each test a fresh directory and holds
 * ZR_SIM_ROOT unset; only the last test sets it.
 */
#include <signal.h>
#include <unistd.h>
#include <sys/resource.h>

#include <boost/filesystem.hpp>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Limits.hpp"
#include "config/CalDataMultiChannel.hpp"
#include "support/LogCapture.hpp"
#include "support/TestSupport.hpp"

namespace {

using boost::log::trivial::severity_level;
using zr::test::LogCapture;
using zr::test::readFile;
using zr::test::ScopedEnv;
using zr::test::TempDir;
using zr::test::writeFile;

// The exact text CalibrationDocument must give for a default record; the writer tests also use it
// as the content of a valid existing file.
const std::string kDefaultDocument =
    R"({"BRISOL":[0.78,0.0047,3.7e-05,0.0,0.0],"Cal_Date":"2020-03-16T12:00:00",)"
    R"("Expander_Board":false,"Model":"ZR20","NEMBRA":[1.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],)"
    R"("Serial":"503917268","TOVRIN":[1.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],)"
    R"("VGAIN":[1456.63917,-10.1924028,0.0623996241,-0.000234375871,5.61494147e-07,)"
    R"(-8.56901389e-10,8.01321815e-13,-4.16524438e-16,9.18582368e-20]})";

class Calibration : public testing::Test {
protected:
    // Each call builds a new reader, so a load always sees what the file holds at that moment.
    CalDataMultiChannel load() {
        JsonFileReader reader(file);
        return CalDataMultiChannel(reader);
    }

    // Keeps ZR_SIM_ROOT unset while the fixture lives, so paths are not redirected under a
    // simulation root the way the last test makes them.
    ScopedEnv noRoot{"ZR_SIM_ROOT", nullptr};
    TempDir dir;
    // The fixture never creates this file, so a test that writes nothing sees a missing file.
    std::string file = dir / "CAL_DATA";
};

TEST_F(Calibration, DefaultRecordIsTheDefaultDocument) {
    const CalDataMultiChannel defaults;
    EXPECT_EQ(defaults.Model, DefaultCalModel);
    EXPECT_EQ(defaults.Serial, DefaultCalSerial);
    EXPECT_EQ(defaults.Cal_Date, DefaultCalDate);
    // The default coefficient vectors have the fixed counts the k...Coefficients constants give.
    EXPECT_EQ(defaults.VGAIN.size(), kVgainCoefficients);
    EXPECT_EQ(defaults.BRISOL.size(), kBrisolCoefficients);
    EXPECT_EQ(defaults.NEMBRA.size(), kNembraCoefficients);
    EXPECT_EQ(defaults.TOVRIN.size(), kTovrinCoefficients);
    // One line, members in byte order of their keys, no line break after it.
    EXPECT_EQ(CalibrationDocument(defaults), kDefaultDocument);
}

TEST_F(Calibration, UnusableDocumentGivesEveryDefault) {
    struct Case {
        const char* name;
        std::optional<std::string> content;  // nothing: no file
        bool invalidSource;                  // else: valid JSON that is no object
    };
    // Every case but the array is refused as a source. "pretty printed" fails because only the
    // first line is read, and dump(2) puts just "{" on it; the padded case makes the first line
    // longer than kSettingsFileBytes.
    const Case cases[] = {
        {"missing file", std::nullopt, true},
        {"empty file", std::string(), true},
        {"not JSON", std::string("Serial=12345\n"), true},
        {"pretty printed", nlohmann::json::parse(kDefaultDocument).dump(2), true},
        {"object followed by text", std::string(R"({"Serial":"1"} x)"), true},
        {"empty first line", "\n" + std::string(R"({"Serial":"1"})"), true},
        {"first line beyond the bound",
         R"({"Serial":"1","Pad":")" + std::string(zr::limits::kSettingsFileBytes, 'x') + "\"}",
         true},
        {"array", std::string("[1,2]"), false},
    };
    const CalDataMultiChannel defaults;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the previous case's file so that "missing file" really has none.
        boost::filesystem::remove(file);
        if (c.content) writeFile(file, *c.content);
        LogCapture log;
        // The reader prints "File not open" to stdout for a missing file only; every other case
        // must print nothing.
        testing::internal::CaptureStdout();
        const CalDataMultiChannel cal = load();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(cal, defaults);
        EXPECT_EQ(out, c.content ? "" : "File not open\n");
        const auto records = log.records();
        // A refused source gives one error record naming the constructor. An array parses, so each
        // of the record's eight members then logs its own warning instead.
        if (c.invalidSource) {
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].severity, severity_level::error);
            EXPECT_EQ(records[0].message, "CalDataMultiChannel:Invalid_Json_Source");
            EXPECT_EQ(records[0].function, "CalDataMultiChannel");
        } else {
            ASSERT_EQ(records.size(), 8u);
            for (const auto& r : records) EXPECT_EQ(r.severity, severity_level::warning);
        }
    }
}

// orvand, the readers and every editor read the file at start: a huge tail
// after the document costs them nothing, and a first line beyond the bound
// is read no further than the bound.
TEST_F(Calibration, NothingPastTheFirstLineOrTheBoundIsRead) {
    // 256 << 20 is 268435456 bytes; truncate extends the file with zero bytes after the short
    // first line.
    constexpr off_t kTail = 256 << 20;
    const std::size_t bound = zr::limits::kSettingsFileBytes;
    writeFile(file, R"({"Serial":"S-1"})" "\n");
    ASSERT_EQ(::truncate(file.c_str(), kTail), 0);
    auto before = zr::test::bytesReadSoFar();
    EXPECT_EQ(load().Serial, "S-1");
    EXPECT_EQ(CalibrationFileProblem(file), std::nullopt);
    // Both the load and CalibrationFileProblem read the file, and together they stay under twice
    // the bound, far below the tail, so neither read past the first line.
    EXPECT_LT(zr::test::bytesReadSoFar() - before, 2 * bound);

    // This first line has no line break, and the zero tail has none either, so the line ends only
    // at the end of the file and the bounded read must stop on its own.
    writeFile(file, R"({"Serial":"S-2","Pad":")" + std::string(bound, 'x'));
    ASSERT_EQ(::truncate(file.c_str(), kTail), 0);
    before = zr::test::bytesReadSoFar();
    LogCapture log;
    EXPECT_EQ(load(), CalDataMultiChannel());
    EXPECT_EQ(CalibrationFileProblem(file),
              "its first line is longer than " + std::to_string(bound) + " bytes");
    EXPECT_LT(zr::test::bytesReadSoFar() - before, 4 * bound);
    // Only the load logged; CalibrationFileProblem returns its reason as text and adds no record.
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].message, "CalDataMultiChannel:Invalid_Json_Source");
}

TEST_F(Calibration, PartlyValidDocumentKeepsItsUsableMembers) {
    // Model and Serial are valid strings, Expander_Board is a number where a boolean is expected,
    // NEMBRA a string where an array is expected, and Extra is an unknown key.
    writeFile(file, R"({"Extra":5,"Model":"ZR20-X","Serial":"S 42","Expander_Board":1,)"
                    R"("VGAIN":[1,2],"NEMBRA":"none"})"
                    "\nsecond line is never read");
    LogCapture log;
    testing::internal::CaptureStderr();
    const CalDataMultiChannel cal = load();
    const std::string err = testing::internal::GetCapturedStderr();
    const CalDataMultiChannel defaults;

    EXPECT_EQ(cal.Model, "ZR20-X");
    EXPECT_EQ(cal.Serial, "S 42");
    EXPECT_EQ(cal.Cal_Date, DefaultCalDate);
    // Expander_Board falls back to its default because 1 is a number, not a boolean.
    EXPECT_FALSE(cal.Expander_Board);
    // VGAIN keeps the two values it was given; the reader does not pad it or check its length.
    EXPECT_EQ(cal.VGAIN, (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(cal.BRISOL, defaults.BRISOL);
    EXPECT_EQ(cal.NEMBRA, defaults.NEMBRA);
    EXPECT_EQ(cal.TOVRIN, defaults.TOVRIN);

    // Missing members log "<name>:default_val" and wrongly typed ones the JSON library's exception
    // text. Model, Serial, VGAIN and the unknown Extra log nothing.
    std::vector<std::string> messages;
    for (const auto& r : log.records()) messages.push_back(r.message);
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "Cal_Date:default_val",
                            "Expander_Board:[json.exception.type_error.302] type must be boolean, "
                            "but is number",
                            "BRISOL:default_val",
                            "NEMBRA:[json.exception.type_error.302] type must be array, but is "
                            "string",
                            "TOVRIN:default_val",
                        }));
    // The two type errors also go to stderr without the member name; missing members print nothing
    // there.
    EXPECT_EQ(err,
              "[json.exception.type_error.302] type must be boolean, but is number\n"
              "[json.exception.type_error.302] type must be array, but is string\n");
}

TEST_F(Calibration, WrittenDocumentReadsBackByteForByte) {
    CalDataMultiChannel cal;
    // The values stress the text form: a quote and a two-byte UTF-8 character, extreme and
    // fractional doubles, eleven VGAIN entries, -0.0 in BRISOL, and an empty NEMBRA.
    cal.Model = "ZR20 \"lab\" \xc3\xa9";
    cal.Serial = "SN 0001";
    cal.Cal_Date = "2024-05-01T10:11:12";
    cal.Expander_Board = true;
    cal.VGAIN = {1456.63917, 0.1, 1e-300, -2.5e300, 0.314159265, 5, 6, 7, 8, 9.5, 10.25};
    cal.BRISOL = {0.5, -0.0};
    cal.NEMBRA = {};
    cal.TOVRIN = {1.0 / 3.0, 2.0 / 3.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 123456789.123};

    WriteCalibrationFile(file, cal);
    const std::string written = readFile(file);
    // The file holds exactly CalibrationDocument with no line break, not even at its end, so the
    // reader's first-line read takes the whole document.
    EXPECT_EQ(written, CalibrationDocument(cal));
    EXPECT_EQ(written.find('\n'), std::string::npos);

    const CalDataMultiChannel back = load();
    EXPECT_EQ(back, cal);
    EXPECT_EQ(back.VGAIN.size(), 11u);
    // Writing the record that was read back gives the same bytes, so read and write are stable
    // over a round trip.
    WriteCalibrationFile(file, back);
    EXPECT_EQ(readFile(file), written);

    CalDataMultiChannel other = cal;
    // A change in the last decimal of one coefficient makes the records unequal, so operator==
    // compares the values themselves.
    other.TOVRIN[8] = 123456789.124;
    EXPECT_NE(other, cal);
}

TEST_F(Calibration, ShortVectorsReadAsZeroBeyondTheirEnd) {
    // BRISOL holds only 2 values, and VGAIN holds 11.
    writeFile(file, R"({"BRISOL":[0.9,0.01],"VGAIN":[0,1,2,3,4,5,6,7,8,9,10]})");
    LogCapture quiet;
    CalDataMultiChannel cal = load();
    ASSERT_EQ(cal.BRISOL.size(), 2u);
    // CoefficientAt returns the stored value inside the vector and 0.0 past its end, without
    // growing it; the size stays 2.
    EXPECT_EQ(CoefficientAt(cal.BRISOL, 1), 0.01);
    for (std::size_t i = 2; i < kBrisolCoefficients; ++i)
        EXPECT_EQ(CoefficientAt(cal.BRISOL, i), 0.0);
    EXPECT_EQ(CoefficientAt(cal.VGAIN, 10), 10.0);

    // A factory tool sets the fixed count in place: a short vector grows with
    // zeros, a long one keeps its extra elements.
    SetCoefficient(cal.BRISOL, 4, 0.25);
    // Setting index 4 grows {0.9, 0.01} to five elements, filling indexes 2 and 3 with zeros.
    EXPECT_EQ(cal.BRISOL, (std::vector<double>{0.9, 0.01, 0.0, 0.0, 0.25}));
    SetCoefficient(cal.VGAIN, 0, -1.0);
    // A vector already longer than the index keeps its size of 11 and its element 10.
    EXPECT_EQ(cal.VGAIN.size(), 11u);
    EXPECT_EQ(cal.VGAIN[0], -1.0);
    EXPECT_EQ(cal.VGAIN[10], 10.0);
}

// Refusing to replace what the reader could not read: the unit's serial and
// coefficients would otherwise turn into defaults without anyone noticing.
TEST_F(Calibration, WriterRefusesToReplaceAnInvalidDocument) {
    // The list holds unparsable text, an empty file, a pretty-printed document whose first line is
    // "{", an array, and members of the wrong type. It ends with trailing text after the object.
    // Each is refused even where the reader would only have fallen back to defaults member by
    // member.
    const std::string refused[] = {
        "garbage",
        "",
        nlohmann::json::parse(kDefaultDocument).dump(2),
        "[1]",
        R"({"Serial":5})",
        R"({"Expander_Board":1})",
        R"({"VGAIN":[1,true]})",
        R"({"Serial":"1"} trailing)",
    };
    CalDataMultiChannel cal;
    cal.Serial = "NEW";
    for (const auto& content : refused) {
        SCOPED_TRACE(content);
        writeFile(file, content);
        try {
            WriteCalibrationFile(file, cal);
            ADD_FAILURE() << "replaced an invalid calibration file";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(
                std::string(e.what()).find("Refusing to replace the calibration file " + file),
                std::string::npos)
                << e.what();
        }
        // After each refusal the file is byte for byte what it was.
        EXPECT_EQ(readFile(file), content);
    }

    // Missing members are completed, not lost; what follows the first line
    // was never read.
    for (const std::string content : {"{}", R"({"Serial":"OLD","Extra":[1]})"
                                            "\nnotes"}) {
        // The result is exactly CalibrationDocument(cal), so neither the unknown Extra member nor
        // the second line survives the write.
        SCOPED_TRACE(content);
        writeFile(file, content);
        EXPECT_NO_THROW(WriteCalibrationFile(file, cal));
        EXPECT_EQ(readFile(file), CalibrationDocument(cal));
    }
}

TEST_F(Calibration, FailedWriteLeavesTheOldFileIntact) {
    writeFile(file, kDefaultDocument);
    CalDataMultiChannel cal;
    cal.Serial = "NEW";

    // A file size limit makes the write itself fail, even for root.
    rlimit old{};
    // A soft RLIMIT_FSIZE of 16 bytes is smaller than the document. SIGXFSZ is ignored so that
    // exceeding the limit makes the write fail with an error instead of killing the test process.
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 16;
    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    EXPECT_THROW(WriteCalibrationFile(file, cal), std::runtime_error);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, oldHandler);

    // The old content is kept and CAL_DATA is the only entry in the directory, so the failed write
    // left no temporary beside it.
    EXPECT_EQ(readFile(file), kDefaultDocument);
    std::vector<std::string> names;
    for (const auto& e : boost::filesystem::directory_iterator(dir.path()))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"CAL_DATA"});

    // A path in a directory that does not exist is also an error.
    EXPECT_THROW(WriteCalibrationFile(dir / "missing/CAL_DATA", cal), std::runtime_error);
}

TEST_F(Calibration, RecordThatJsonCannotHoldIsRefusedAndTheOldFileKept) {
    writeFile(file, kDefaultDocument);
    struct Case {
        const char* what;
        void (*spoil)(CalDataMultiChannel&);
    };
    // JSON cannot hold NaN or infinity, and a serial that is not UTF-8 cannot be encoded. Each
    // case starts from a default record with one field spoiled.
    const Case cases[] = {
        {"NaN coefficient", [](CalDataMultiChannel& c) { c.NEMBRA[3] = std::nan(""); }},
        {"infinite coefficient",
         [](CalDataMultiChannel& c) { c.VGAIN.back() = -std::numeric_limits<double>::infinity(); }},
        {"text that is not UTF-8", [](CalDataMultiChannel& c) { c.Serial = "\xff\xfe"; }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        CalDataMultiChannel cal;
        k.spoil(cal);
        EXPECT_THROW(WriteCalibrationFile(file, cal), std::runtime_error);
        EXPECT_EQ(readFile(file), kDefaultDocument);
    }
}

TEST_F(Calibration, WriterUsesTheSimulationRoot) {
    TempDir root;
    // The valid document exists only under the root. The writer and reader both get the absolute
    // path and are expected to resolve it under ZR_SIM_ROOT.
    writeFile(root / "etc/quorv/CAL_DATA", kDefaultDocument);
    ScopedEnv env("ZR_SIM_ROOT", root.path().c_str());
    CalDataMultiChannel cal;
    cal.Serial = "SIM";
    WriteCalibrationFile("/etc/quorv/CAL_DATA", cal);
    JsonFileReader reader("/etc/quorv/CAL_DATA");
    EXPECT_EQ(CalDataMultiChannel(reader).Serial, "SIM");
}

}  // namespace
