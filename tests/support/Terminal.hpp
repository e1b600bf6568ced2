#pragma once
// A pseudo-terminal of the test's own, for a log that a terminal takes: one
// nobody reads (or a serial console held by flow control) takes a few
// kilobytes and then nothing more.

#include <string>

namespace zr::test {

class TestTerminal {
public:
    // Raw, so that text comes out as it went in. ok() false, with the reason
    // in whyNot(), where no pseudo-terminal can be had here.
    TestTerminal();
    ~TestTerminal();
    TestTerminal(const TestTerminal&) = delete;
    TestTerminal& operator=(const TestTerminal&) = delete;

    bool ok() const { return reader_ >= 0; }
    const std::string& whyNot() const { return whyNot_; }
    // The side a program writes, to be linked in a file's place.
    const std::string& path() const { return path_; }

    // Writes to it until it takes no more and has stayed so for a second:
    // the state of a terminal nobody has read for a while.
    void fill();
    // What it holds for its reader, read until it has been quiet for a
    // second; it then takes text again.
    std::string drain();

private:
    int reader_ = -1;
    std::string path_;
    std::string whyNot_;
};

}  // namespace zr::test
