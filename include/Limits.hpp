#pragma once
// Bounds of every text and list that the settings carry, in one place. A
// D-Bus call beyond them is refused with an error naming the bound; a
// settings file beyond them is read with the excess cut off. They keep every
// message that carries the settings (GetAll, the PropertiesChanged of a
// factory reload) far below the bus's message limit.

#include <cstddef>

namespace zr::limits {

// Sensor name, channel names and account names, in bytes of UTF-8. An SNMP
// DisplayString holds 255.
inline constexpr std::size_t kNameBytes = 255;
// Each SNMP community, in bytes.
inline constexpr std::size_t kCommunityBytes = 255;
// Each SNMP manager address (a host name is at most 253 characters).
inline constexpr std::size_t kAddressBytes = 255;
// Number of SNMP manager addresses. The agent's trap-target table shows and
// notifies only the first five; a longer list is still stored and announced
// as sent, so a client that keeps more addresses gets them back.
inline constexpr std::size_t kManagerAddresses = 30;
// Number of user accounts, and of the records of one UpdateUser list.
inline constexpr std::size_t kAccounts = 256;
// A password given to SubmitPassword, in bytes.
inline constexpr std::size_t kPasswordBytes = 1024;
// Records of one Channel or UserInputSettings write (only the first 16 or 2
// are applied; more are accepted up to this count).
inline constexpr std::size_t kRecordsPerWrite = 64;
// A settings file larger than this is not read (moved aside as unusable);
// a full document within the bounds above is far smaller.
inline constexpr std::size_t kSettingsFileBytes = 1024 * 1024;

}  // namespace zr::limits
