#pragma once
// The stand-ins' main loop: a bus connection's event loop that SIGTERM or
// SIGINT ends cleanly, so that a test can stop a stand-in and read what it
// left behind.

#include <signal.h>
#include <unistd.h>

#include <sdbus-c++/IConnection.h>

#include <thread>

namespace zr::tools {

// Blocks SIGTERM and SIGINT, to be taken by runUntilStopped's thread instead
// of ending the process. First thing in main: threads made later inherit it.
inline sigset_t blockStopSignals() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    return stop;
}

// Runs the connection's event loop until one of `stop` arrives.
inline void runUntilStopped(sdbus::IConnection& connection, const sigset_t& stop) {
    std::thread stopper([&] {
        int signal = 0;
        sigwait(&stop, &signal);
        connection.leaveEventLoop();
    });
    // Also when the loop fails: wake the waiting thread so that it can be joined.
    struct Joiner {
        std::thread& thread;
        ~Joiner() {
            if (thread.joinable()) {
                ::kill(::getpid(), SIGTERM);
                thread.join();
            }
        }
    } joiner{stopper};
    connection.enterEventLoop();
}

}  // namespace zr::tools
