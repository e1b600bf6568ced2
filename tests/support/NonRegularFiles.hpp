#pragma once
// What is no regular file, made where a document or a log should be: the
// device nodes, FIFOs, sockets and directories that writers must leave alone.

#include <functional>
#include <string>
#include <vector>

namespace zr::test {

struct NonRegular {
    const char* kind;  // as the programs' messages name it ("a FIFO")
    // Makes it at a path: false, with the reason, when the system refuses
    // (mknod without the right); the case then skips, the others run.
    std::function<bool(const std::string&, std::string&)> make;
    std::function<bool(const std::string&)> intact;  // still there as made
};

// A test device node (see makeTestDeviceNode), a FIFO, a socket and a
// directory holding one file, in that order.
const std::vector<NonRegular>& nonRegularFiles();

// Reasons of the cases a table test could not set up, reported together
// once every other case has run: gtest can only skip a test as a whole.
class SkippedCases {
public:
    void add(const std::string& testCase, const std::string& whyNot);
    // GTEST_SKIP's message, or empty when every case ran.
    std::string summary() const;

private:
    std::string text_;
};

}  // namespace zr::test
