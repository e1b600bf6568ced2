#include "NotificationLog.hpp"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

namespace notificationlog {

bool bound() {
    // nlmConfigGlobalEntryLimit.0: a watched unsigned instance; the watcher
    // holds the library's own variable, which the log is pruned against each
    // time it logs a notification.
    static const oid limitOid[] = {1, 3, 6, 1, 2, 1, 92, 1, 1, 1, 0};
    netsnmp_subtree* tree = netsnmp_subtree_find(limitOid, OID_LENGTH(limitOid), nullptr, "");
    auto* watched = tree == nullptr || tree->reginfo == nullptr
                        ? nullptr
                        : static_cast<netsnmp_watcher_info*>(
                              netsnmp_find_handler_data_by_name(tree->reginfo, "watcher"));
    if (watched == nullptr || watched->data == nullptr || watched->data_size != sizeof(u_long)) {
        snmp_log(LOG_ERR, "main: nlmConfigGlobalEntryLimit not found; the notification log "
                          "keeps the library's limit\n");
        return false;
    }
    *static_cast<u_long*>(watched->data) = kEntryLimit;
    return true;
}

}  // namespace notificationlog
