/*
 * Tests JsonFileReader::read, which returns only the text before the file's first line break. An
 * empty file or an empty first line gives an empty string, and a missing file gives an empty
 * string with "File not open" printed on standard output. When ZR_SIM_ROOT is set, an absolute
 * path is read below that root.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "IConfig.hpp"
#include "support/TestSupport.hpp"

namespace {

using zr::test::ScopedEnv;
using zr::test::TempDir;

TEST(JsonFileReader, ReturnsTheFirstLineOnly) {
    struct Case {
        const char* name;
        std::optional<std::string> content;  // nothing: no file
        std::string text;
        std::string out;
    };
    const Case cases[] = {
        {"one line", std::string("{\"a\":1}"), "{\"a\":1}", ""},
        {"two lines", std::string("{\"a\":1}\n{\"b\":2}\n"), "{\"a\":1}", ""},
        {"pretty printed", std::string("{\n  \"a\": 1\n}\n"), "{", ""},
        {"empty first line", std::string("\n{\"a\":1}"), "", ""},
        {"empty file", std::string(), "", ""},
        {"missing file", std::nullopt, "", "File not open\n"},
    };
    // Clears the simulation root so that each temporary path is read as it stands rather than
    // below a root.
    ScopedEnv noRoot("ZR_SIM_ROOT", nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.content) zr::test::writeFile(dir / "doc.json", *c.content);
        JsonFileReader reader(dir / "doc.json");
        testing::internal::CaptureStdout();
        // Standard output is captured around read alone, so only its own "File not open" line is
        // compared.
        EXPECT_EQ(reader.read(), c.text);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    }
}

TEST(JsonFileReader, ReadsBelowTheSimulationRoot) {
    TempDir root;
    zr::test::writeFile(root / "etc/quorv/CAL_DATA", "{\"Model\":\"sim\"}\n");
    ScopedEnv env("ZR_SIM_ROOT", root.path().c_str());
    // The absolute path resolves to root/etc/quorv/CAL_DATA, and the trailing line break is
    // dropped from the result.
    JsonFileReader reader("/etc/quorv/CAL_DATA");
    EXPECT_EQ(reader.read(), "{\"Model\":\"sim\"}");
}

}  // namespace
