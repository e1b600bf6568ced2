#pragma once
// Reads the key input device and hands each record to the first handler in
// the list whose code matches. Runs its own event loop on the thread that
// calls run(); the handlers are called there, one at a time.
//
// Records pass on with their value unchanged (1 press, 0 release, 2
// auto-repeat): whether a repeat means anything is the handler's business.

#include <linux/input.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/shared_ptr.hpp>
#include <memory>
#include <string>
#include <vector>

#include "hw/InputDevice.hpp"
#include "io/eventCallbackBase.hpp"

class InputEventDispatcher {
public:
    using CallbackList = std::vector<boost::shared_ptr<eventCallbackBase>>;
    // Records taken by one read.
    static constexpr std::size_t kBatch = 32;

    // Opens the device at the system path `device` (resolved below
    // ZR_SIM_ROOT on the simulated board) and starts the first read; no
    // record is handled before run(). Throws std::system_error when the
    // device cannot be opened.
    InputEventDispatcher(const std::string& device, const CallbackList& callbacks);
    // The same on a device already open.
    InputEventDispatcher(std::unique_ptr<zr::hw::IInputDevice> device,
                         const CallbackList& callbacks);
    ~InputEventDispatcher();
    InputEventDispatcher(const InputEventDispatcher&) = delete;
    InputEventDispatcher& operator=(const InputEventDispatcher&) = delete;

    // Handles records until the device fails or ends (logged once), or until
    // stop(). Errors of the event loop itself leave as std::system_error.
    void run();
    // Makes run() return soon; may be called from any thread.
    void stop();

private:
    void startRead();
    void onRead(const boost::system::error_code& error, std::size_t bytesTransferred, bool once);
    void dispatch(const input_event& event);

    boost::asio::io_context io_;
    boost::asio::posix::stream_descriptor descriptor_;
    CallbackList callbacks_;
    std::vector<input_event> events_;
    // Bytes of an incomplete record kept at the start of the buffer: a FIFO
    // may split a record between two reads, and dropping the piece would
    // misread every record after it.
    std::size_t carried_ = 0;
};
