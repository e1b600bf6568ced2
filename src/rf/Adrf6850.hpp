#pragma once
// Programming of the ADRF6850 synthesizer that makes the receiver's LO.
//
// One synthesizer device serves the whole process: Adrf6850Init opens it
// (replacing any earlier one) and every later request goes to it.

#include <cstdint>

struct Adrf6850Divider {
    std::uint8_t band;       // register 28
    std::uint8_t integer;    // register 6
    std::uint32_t fraction;  // 25 bits: register 3 bit 0, registers 2, 1, 0
};

// The band and the divider ratio M x LO / 20 MHz for an LO above 100 MHz.
// The ratio is narrowed to single precision, which decides the low bits of
// the fraction (the figures the chip has always been programmed with).
Adrf6850Divider Adrf6850Dividers(std::uint32_t loHz);

// Opens the synthesizer and programs it for 500 MHz (no lock polling).
void Adrf6850Init();

// Programs the dividers of the LO, waits for lock (up to 1002 status reads)
// and enables the output. Without lock it prints "adrf6850 loop error" and
// "1000" on standard output and goes on.
void Adrf6850Tune(std::uint32_t loHz);

inline constexpr int kAdrf6850LockPolls = 1002;

// 0 or an errno value.
int Adrf6850WriteRegister(std::uint8_t reg, std::uint8_t value);
// Non-zero when the synthesizer reports lock; a request that fails gives 0.
std::uint8_t Adrf6850ReadLock();
int Adrf6850ReadRegister(std::uint8_t reg, std::uint8_t& value);
