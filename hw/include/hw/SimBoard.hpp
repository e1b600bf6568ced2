#pragma once
// The simulated board's GPIO chips and key input device, and helpers for the
// tests and demos that play the other side of them. Every path below is taken
// under $ZR_SIM_ROOT (the helpers take system names and resolve them).
//
// GPIO chip "/dev/gpiochipN" is a directory $ZR_SIM_ROOT/dev/gpiochipN/ with
//   lines          the chip's number of lines in decimal, e.g. "16"; a chip
//                  without it cannot be opened
//   line<K>        the level of pin K, "0" or "1" (the pin, not the logical
//                  value: an active-low input reads 1 while this holds "0").
//                  Inputs are written by a test or a person, outputs by the
//                  program. An input file missing when the line is requested
//                  is created at the line's inactive level. Anything else
//                  than 0 or 1, or a missing file, is a read error.
//   line<K>.request  present while line K is requested:
//                  "input active-low <consumer>", "input <consumer>" or
//                  "output <consumer>"; removed when the line is released
// Files are replaced by rename, so a reader never sees half a value; writers
// from outside should do the same (write a temporary file, then rename).
//
// Input device "/dev/input/event0" is a FIFO $ZR_SIM_ROOT/dev/input/event0
// that takes `struct input_event` records of this platform in native byte
// order. The program opens it read-write so that opening never waits for a
// writer and a writer that closes does not end the stream. The key-state
// bitmap is the file $ZR_SIM_ROOT/dev/input/event0.keys: kKeyStateBytes bytes,
// bit k (byte k / 8, bit k % 8) set while key code k is down; a shorter file
// reads as if filled with zero bytes, a missing one as a failed request.
//
// LEDs are plain files at their sysfs paths below the root; the program
// opens them without creating them, as on the board.

#include <linux/input.h>
#include <cstdint>
#include <string>
#include <vector>

#include "Paths.hpp"

namespace zr::hw::sim {

// Creates the chip directory with its line count (and no line files).
void createGpioChip(const std::string& chip, unsigned lines);
// Sets the level of a pin (an input as seen from the outside).
void setGpioLevel(const std::string& chip, unsigned offset, int level);
// The level of a pin, or -1 when its file is missing or unreadable.
int gpioLevel(const std::string& chip, unsigned offset);
// The request record of a line, or "" while it is not requested.
std::string gpioRequest(const std::string& chip, unsigned offset);

// Creates the FIFO and an all-clear key-state file.
void createInputDevice(const std::string& device = zr::paths::kInputDevice);
void setKeyDown(std::uint16_t code, bool down, const std::string& device = zr::paths::kInputDevice);
// Writes the records in one write(2); throws when no program has the device
// open or the write fails.
void writeInputEvents(const std::vector<input_event>& events,
                      const std::string& device = zr::paths::kInputDevice);
void writeInputBytes(const void* data, std::size_t size,
                     const std::string& device = zr::paths::kInputDevice);
input_event keyEvent(std::uint16_t code, std::int32_t value);

// Replaces a file by writing a temporary file and renaming it over.
void replaceFile(const std::string& path, const std::string& content);

}  // namespace zr::hw::sim
