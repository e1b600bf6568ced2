/*
 * Owns an asio event loop and a stream descriptor taken over from the input device. The
 * constructor queues the first read, run() drives the loop, and each completed read dispatches the
 * whole input_event records and queues the next read. Bytes of a partial record stay at the front
 * of the buffer for the next read to complete. Handler exceptions are caught per record.
 */
#include "io/InputEventDispatcher.hpp"

#include <unistd.h>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <cstring>
#include <exception>
#include <system_error>

#include "Logger.hpp"

InputEventDispatcher::InputEventDispatcher(const std::string& device, const CallbackList& callbacks)
    : InputEventDispatcher(zr::hw::openInputDevice(device), callbacks) {}

InputEventDispatcher::InputEventDispatcher(std::unique_ptr<zr::hw::IInputDevice> device,
                                           const CallbackList& callbacks)
    : descriptor_(io_), callbacks_(callbacks) {
    // From here the descriptor belongs to this object: closed by hand if assign fails, otherwise
    // by descriptor_.
    const int fd = device->release();
    boost::system::error_code ec;
    descriptor_.assign(fd, ec);
    if (ec) {
        ::close(fd);
        throw std::system_error(ec.value(), std::generic_category(), "assign input device");
    }
    startRead();
}

InputEventDispatcher::~InputEventDispatcher() = default;

void InputEventDispatcher::run() {
    io_.run();
}

void InputEventDispatcher::stop() {
    io_.stop();
}

void InputEventDispatcher::startRead() {
    events_.resize(kBatch);
    auto* bytes = reinterpret_cast<unsigned char*>(events_.data());
    descriptor_.async_read_some(
        boost::asio::buffer(bytes + carried_, kBatch * sizeof(input_event) - carried_),
        [this](const boost::system::error_code& error, std::size_t n) { onRead(error, n, false); });
}

void InputEventDispatcher::onRead(const boost::system::error_code& error,
                                  std::size_t bytesTransferred, bool once) {
    if (error) {
        // Reading stops for good; measurement goes on without the keys.
        if (error == boost::asio::error::operation_aborted) return;
        if (error == boost::asio::error::eof) {
            LOG(error)
                << "InputEventDispatcher: end of the input device, keys are no longer handled";
        } else {
            LOG(error) << "InputEventDispatcher: reading the input device failed: "
                       << error.message() << ", keys are no longer handled";
        }
        return;
    }
    const std::size_t total = carried_ + bytesTransferred;
    const std::size_t records = total / sizeof(input_event);
    for (std::size_t i = 0; i < records; ++i) dispatch(events_[i]);
    // Example, with 24-byte records: 10 carried bytes plus 50 new ones make 2 records dispatched
    // and 12 bytes carried.
    carried_ = total - records * sizeof(input_event);
    if (carried_ > 0) {
        auto* bytes = reinterpret_cast<unsigned char*>(events_.data());
        // Moves the partial record's bytes to the front, where the next read appends to them.
        std::memmove(bytes, bytes + records * sizeof(input_event), carried_);
    }
    if (!once) startRead();
}

void InputEventDispatcher::dispatch(const input_event& event) {
    for (const auto& handler : callbacks_) {
        if (!handler || handler->getCode() != event.code) continue;
        // One failing key must not cost every other key its handling.
        try {
            handler->callRet(event.value);
        } catch (const std::exception& e) {
            LOG(error) << "InputEventDispatcher: handler of code " << event.code
                       << " failed: " << e.what();
        } catch (...) {
            LOG(error) << "InputEventDispatcher: handler of code " << event.code
                       << " failed with an unknown error";
        }
        // Only the first handler with a matching code runs; later ones with the same code never
        // see the record.
        return;
    }
}
