#pragma once
// Every program of the system is built with 64-bit time and file offsets: on
// the 32-bit board a 32-bit time_t wraps in January 2038 (max-hold times, log
// rotation) and a 32-bit off_t ends files at 2 GiB. cmake/TimeBits.cmake sets
// the C library's switches where its default is 32 bits.

#include <sys/time.h>
#include <sys/types.h>

#include <ctime>

static_assert(sizeof(std::time_t) == 8, "time_t must be 64-bit (build with _TIME_BITS=64)");
static_assert(sizeof(timespec{}.tv_sec) == 8, "timespec must hold 64-bit seconds");
static_assert(sizeof(timeval{}.tv_sec) == 8, "timeval must hold 64-bit seconds");
static_assert(sizeof(off_t) == 8, "off_t must be 64-bit (build with _FILE_OFFSET_BITS=64)");
