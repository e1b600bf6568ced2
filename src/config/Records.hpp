#pragma once
// The D-Bus records shared by the service, the agent and the tests, as the
// structures that the generated adaptors and proxies use.

#include <cstdint>
#include <sdbus-c++/Types.h>
#include <string>

// (yyyyyyuddddds): one channel's settings, see Channel::ToRecord.
using ChannelRecord = sdbus::Struct<std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t,
                                    std::uint8_t, std::uint8_t, std::uint32_t, double, double,
                                    double, double, double, std::string>;
// (yyy): one user input's settings.
using UserInputRecord = sdbus::Struct<std::uint8_t, std::uint8_t, std::uint8_t>;
// (usu): userID, userName, userPermissions. Never carries a password hash.
using AccountRecord = sdbus::Struct<std::uint32_t, std::string, std::uint32_t>;
// (su): userName, userPermissions of an account to add.
using NewUserRecord = sdbus::Struct<std::string, std::uint32_t>;
// (yddddbbbbbbbby): one channel's (or, as channel 0, the totals') reading.
using MeasurementRecord = sdbus::Struct<std::uint8_t, double, double, double, double, bool, bool,
                                        bool, bool, bool, bool, bool, bool, std::uint8_t>;
// (ydddt): the peak of a max-hold episode.
using MaxHoldRecord = sdbus::Struct<std::uint8_t, double, double, double, std::uint64_t>;
