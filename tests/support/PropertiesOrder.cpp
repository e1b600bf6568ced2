/*
 * Rereads the message the proxy is now dispatching: its interface name, then each dictionary entry
 * of the changed-properties array, collecting the names in the order they were sent.
 */
#include "support/PropertiesOrder.hpp"

namespace zr::test {

std::vector<std::string> changedNamesInOrder(const sdbus::IProxy& proxy) {
    std::vector<std::string> names;
    const sdbus::Message* current = proxy.getCurrentlyProcessedMessage();
    // Outside a handler there is no current message, so the list comes back empty.
    if (current == nullptr) return names;
    // The typed handler has read the whole message; read it once more.
    auto& msg = const_cast<sdbus::Message&>(*current);
    msg.rewind(true);
    std::string interfaceName;
    msg >> interfaceName;
    if (!msg.enterContainer("{sv}")) return names;
    for (;;) {
        if (!msg.enterDictEntry("sv")) break;
        std::string name;
        sdbus::Variant value;
        msg >> name >> value;
        msg.exitDictEntry();
        names.push_back(std::move(name));
    }
    msg.clearFlags();
    msg.exitContainer();
    return names;
}

}  // namespace zr::test
