// The agent's own tables exist once, and their diagnostic dumps.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "DigChanTbl.hpp"
#include "Mib.hpp"
#include "MibTables.hpp"
#include "SensorModel.hpp"
#include "TargetIpTbl.hpp"
#include "support/TestSupport.hpp"

namespace {

// The threadsafe style starts this program again for each death test. Under
// emulation the kernel would not load it: the new start goes through the
// emulator, as every other start of a program of this tree does.
struct DeathTestsThroughEmulator {
    // When an emulator command exists, gtest's own argv is appended to it and injected, so the
    // death-test child is started through the emulator. With an empty command the default argv is
    // left untouched.
    DeathTestsThroughEmulator() {
        auto argv = zr::test::emulatorCommand();
        if (argv.empty()) return;
        const auto own = testing::internal::GetArgvs();
        argv.insert(argv.end(), own.begin(), own.end());
        testing::internal::SetInjectableArgvs(argv);
    }
    // Clearing on destruction keeps the injected argv from reaching later death tests in this
    // process.
    ~DeathTestsThroughEmulator() { testing::internal::ClearInjectableArgvs(); }
};

TEST(MibTablesDeathTest, ASecondRegistrationOfATableEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Must be built before EXPECT_EXIT, so that the argv is injected by the time the child is
    // started.
    const DeathTestsThroughEmulator emulated;
    zr::test::sharedTestBus();
    const struct {
        const char* table;
        void (*registerTable)(SensorModel&);
    } cases[] = {{"digitalChannelEntry", registerChannelTable},
                 {"snmpTargetIpEntry", registerTargetIpTable}};
    // Each case registers one table twice on the same model. The stderr marker between the two
    // calls shows that the first call did not end the program; the second must exit with code 1
    // and name the table.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        // The message goes to standard output; the death test reads stderr.
        EXPECT_EXIT(
            {
                ::dup2(STDERR_FILENO, STDOUT_FILENO);
                SensorModel model;
                c.registerTable(model);
                std::fprintf(stderr, "first registration done\n");
                c.registerTable(model);
            },
            testing::ExitedWithCode(1),
            std::string("first registration done.*\nERROR - More than one ") + c.table +
                " instance created\\.\n");
    }
}

// The dumps write to standard output, so gtest's capture is held only while dump runs and its text
// is returned.
std::string captured(const std::function<void()>& dump) {
    testing::internal::CaptureStdout();
    dump();
    return testing::internal::GetCapturedStdout();
}

// Each row lists two cells: the index with syntax 02 and the address with 04. An empty address
// leaves nothing after the two spaces.
TEST(MibTables, TargetTableDump) {
    TargetIpTbl table;
    table.append(1, "127.0.2.1");
    table.append(2, "");
    EXPECT_EQ(captured([&] { dumpTargetIpTable(table); }),
              "\n\n_____________________________________________\n"
              "Dump snmpTargetIpEntry contents:\n"
              "OID = 1.3.6.1.4.1.32473.1.7.330.1\n"
              "Number of rows = 2\n"
              "   Index  Number of columns\n"
              "    [1]:  2\n"
              "        Index  oid  syntax  value\n"
              "        [0]: 1.3.6.1.4.1.32473.1.7.330.1.1.1  02  1\n"
              "        [1]: 1.3.6.1.4.1.32473.1.7.330.1.2.1  04  127.0.2.1\n"
              "    [2]:  2\n"
              "        Index  oid  syntax  value\n"
              "        [0]: 1.3.6.1.4.1.32473.1.7.330.1.1.2  02  2\n"
              "        [1]: 1.3.6.1.4.1.32473.1.7.330.1.2.2  04  \n");
}

TEST(MibTables, ChannelTableDumpShowsEveryColumnOfEveryRow) {
    DigChanTbl table;
    DigChanTblRow row;
    row.index = 1;
    row.name = "Mast";
    // Cells are listed at the zero-based position column minus one, so columns 3 and 24 are
    // expected at positions 2 and 23.
    row.setColumn(3, 2);
    row.setColumn(24, 77);
    row.maxHoldTime = "2024-01-01 10:00:00";
    table.append(1, row);
    const std::string text = captured([&] { dumpChannelTable(table); });
    // Builds one expected cell line: a zero-based position, a one-based column c, and the row
    // instance .1.
    const auto line = [](int position, int c, const char* syntax, const std::string& value) {
        return "        [" + std::to_string(position) + "]: 1.3.6.1.4.1.32473.1.7.320.1." +
               std::to_string(c) + ".1  " + syntax + "  " + value + "\n";
    };
    // rfind with a start of 0 returning 0 is a prefix test: the dump must begin with these header
    // lines.
    EXPECT_EQ(text.rfind("\n\n_____________________________________________\n"
                         "Dump digitalChannelEntry contents:\n"
                         "OID = 1.3.6.1.4.1.32473.1.7.320.1\n"
                         "Number of rows = 1\n"
                         "   Index  Number of columns\n"
                         "    [1]:  27\n"
                         "        Index  oid  syntax  value\n",
                         0),
              0u)
        << text;
    // Column 1 comes from row.index. Column 26 reads 0 and column 27 reads 2 without having been
    // set.
    for (const auto& expected : {line(0, 1, "02", "1"), line(1, 2, "04", "Mast"),
                                 line(2, 3, "02", "2"), line(23, 24, "02", "77"),
                                 line(24, 25, "04", "2024-01-01 10:00:00"), line(25, 26, "02", "0"),
                                 line(26, 27, "02", "2")}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << text;
    }
    // Three header lines, four of the table, two of the row, one per cell.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3 + 4 + 2 + 27);
}

}  // namespace
