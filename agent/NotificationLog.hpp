#pragma once
// The notification log (NOTIFICATION-LOG-MIB) that Net-SNMP keeps of every
// notification sent.

#include <cstddef>

namespace notificationlog {

// The most entries the log keeps: each costs the agent about 20 KB, so the
// library's own default of 1000 would let the agent grow by 20 MB.
inline constexpr unsigned long kEntryLimit = 100;

// After init_notification_log (SNMP thread): sets nlmConfigGlobalEntryLimit,
// which the library offers no configuration line for. False (logged) when
// the object is not found.
bool bound();

}  // namespace notificationlog
