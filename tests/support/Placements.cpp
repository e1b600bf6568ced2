/*
 * Runs one test body against every way a non-regular file can stand where a program writes a file
 * under log/, then checks that the placed thing survived. Each case gets a fresh TempDir with log/
 * and data/, is placed by its kind, and is snapshotted before `use` runs and compared after. Cases
 * whose kind cannot be placed go to SkippedCases, so the others still run.
 */
#include "support/Placements.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <vector>

#include "FileUtil.hpp"

namespace zr::test {

void forEachNonRegularPlacement(
    const std::string& file, SkippedCases& skipped,
    const std::function<void(const TempDir& dir, const Placement& placed)>& use) {
    // blockDevice() is appended to the kinds, so it runs through the same variants.
    std::vector<const NonRegular*> kinds;
    for (const auto& kind : nonRegulars()) kinds.push_back(&kind);
    kinds.push_back(&blockDevice());
    for (const NonRegular* kind : kinds) {
        const bool isFifo = std::string(kind->kind) == "a FIFO";
        // Variant 0 places the thing at the path itself. Variant 1 puts it in data/ behind a link
        // at the path. Variant 2, for a FIFO only, adds a reader that holds it open.
        for (const int variant : {0, 1, 2}) {
            const bool throughLink = variant == 1;
            const bool withReader = variant == 2;
            if (withReader && !isFifo) continue;
            const std::string name = std::string(kind->kind) + (throughLink  ? " through a link"
                                                                : withReader ? " with a reader"
                                                                             : "");
            SCOPED_TRACE(name);
            TempDir dir;
            ASSERT_TRUE(zr::file::makeDirectories(dir / "log"));
            ASSERT_TRUE(zr::file::makeDirectories(dir / "data"));
            const Placement placed{*kind,
                                   name,
                                   dir / ("log/" + file),
                                   throughLink ? dir / ("data/" + file) : dir / ("log/" + file),
                                   throughLink,
                                   withReader};
            std::string whyNot;
            // A refusal, such as lacking the right to make a device node, skips only this case and
            // records why.
            if (!kind->place(placed.path, placed.target, whyNot)) {
                skipped.add(name, whyNot);
                continue;
            }
            const int reader =
                withReader ? ::open(placed.target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
            if (withReader) {
                // A failed assertion returns from the whole function, so the remaining cases do
                // not run.
                ASSERT_GE(reader, 0);
            }
            // The listings are taken before `use`, so any file the program creates beside the
            // placement shows up as a difference.
            const auto logBefore = dirEntries(dir / "log");
            const auto dataBefore = dirEntries(dir / "data");

            use(dir, placed);

            EXPECT_TRUE(kind->intact(placed.target));
            EXPECT_EQ(isSymlink(placed.path), throughLink);
            EXPECT_EQ(dirEntries(dir / "log"), logBefore);
            EXPECT_EQ(dirEntries(dir / "data"), dataBefore);
            if (reader >= 0) {
                char byte = 0;
                // On this non-blocking reader, read returns 0 only when no data is waiting and no
                // writer still holds the FIFO.
                EXPECT_EQ(::read(reader, &byte, 1), 0) << "the FIFO was written";
                ::close(reader);
            }
        }
    }
}

}  // namespace zr::test
