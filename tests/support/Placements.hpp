#pragma once
// Every way a file that a program writes can be found not to be a regular
// file, for the table tests of the writers that must leave such a thing
// alone and never wait on it.

#include <functional>
#include <string>

#include "support/TestSupport.hpp"

namespace zr::test {

struct Placement {
    const NonRegular& kind;
    std::string name;    // the case, for SCOPED_TRACE
    std::string path;    // <dir>/log/<file>, what the program writes
    std::string target;  // where the thing stands: `path`, or <dir>/data/<file> behind a link
    bool throughLink;
    bool withReader;  // a FIFO that a reader holds open and never reads
};

// Places each of nonRegulars() and blockDevice() at <dir>/log/<file> of a
// fresh directory, directly and through a link, and a FIFO there with a
// reader; runs `use` on each, then checks that what was placed is intact
// and placed as before, that nothing came beside it, and that the reader
// got nothing. A case that cannot be made here goes to `skipped`.
void forEachNonRegularPlacement(
    const std::string& file, SkippedCases& skipped,
    const std::function<void(const TempDir& dir, const Placement& placed)>& use);

}  // namespace zr::test
