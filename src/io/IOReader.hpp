#pragma once
// The key-state bitmap of the key input device "/dev/input/event0" (the
// front-panel keys, the common PTT input and the user inputs).
//
// The device is opened once by the constructor and closed by the destructor;
// bind the reader by reference or pointer, never by copy.

#include <array>
#include <cstdint>
#include <memory>

#include "hw/InputDevice.hpp"
#include "io/IExpander.hpp"

class IOReader : public IExpander {
public:
    static constexpr std::size_t kBitmapBytes = zr::hw::kKeyStateBytes;

    // Never throws: without the device every reading is 0.
    IOReader();
    ~IOReader() override;
    IOReader(const IOReader&) = delete;
    IOReader& operator=(const IOReader&) = delete;

    // 1 when any key of byte `index` of the bitmap is down (keys 8*index to
    // 8*index+7). Throws std::out_of_range for an index past the bitmap.
    int GetValue(std::uint8_t index) override;

    // 1 while key `code` itself is down. A byte holds several keys (byte 32:
    // the reset key 261, PTT 262 and user input 1 263), so a single key's
    // state must be read here. Throws std::out_of_range past KEY_MAX.
    int GetKeyState(std::uint16_t code);

private:
    using Bitmap = std::array<std::uint8_t, kBitmapBytes>;
    // The bitmap, all clear when the request fails; `what` names the caller
    // in the log.
    Bitmap ReadBitmap(const char* what, unsigned argument);

    std::unique_ptr<zr::hw::IInputDevice> device_;
};
