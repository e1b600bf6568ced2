// The published shape of the two interfaces, and the bus policy that keeps
// unprivileged users away from them.

#include <algorithm>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <sstream>
#include <thread>

#include "DbusFixture.hpp"
#include "support/Process.hpp"

namespace zr::test {
namespace {

namespace pt = boost::property_tree;

// One line per member of `interfaceName` in the introspection data, sorted
// (the library publishes members in name order):
// "method Name in:a:s out:b:y", "property Name s read", "signal Name a:s";
// annotations (non-default flags) are listed as "annotation ...".
std::vector<std::string> describe(const std::string& xml, const std::string& interfaceName) {
    // The whole reply is parsed into a property tree. Whitespace trimming keeps indentation from
    // turning into text values. The root element is expected to be "node", so `get_child` throws
    // if it is missing.
    std::istringstream in(xml);
    pt::ptree tree;
    pt::read_xml(in, tree, pt::xml_parser::trim_whitespace);
    std::vector<std::string> lines;
    bool found = false;
    // Each child of the root node is scanned. Only an "interface" element whose name attribute
    // equals `interfaceName` contributes lines; every other interface and child node is skipped.
    for (const auto& [tag, iface] : tree.get_child("node")) {
        if (tag != "interface" || iface.get<std::string>("<xmlattr>.name") != interfaceName)
            continue;
        found = true;
        // Every child of the matching interface except the "<xmlattr>" entry is a member element.
        // Its tag ("method", "property", "signal") becomes the first word of the line.
        for (const auto& [kind, member] : iface) {
            if (kind == "<xmlattr>") continue;
            // A member without a name attribute yields an empty name rather than an exception.
            std::string line = kind + " " + member.get<std::string>("<xmlattr>.name", "");
            for (const auto& [childTag, child] : member) {
                // Arguments are appended in document order as "direction:name:type". Signal
                // arguments carry no direction and may carry no name, so both default to empty,
                // giving entries like ":DataStruct:(...)". A missing type has no default and
                // throws.
                if (childTag == "arg") {
                    line += " " + child.get<std::string>("<xmlattr>.direction", "") + ":" +
                            child.get<std::string>("<xmlattr>.name", "") + ":" +
                            child.get<std::string>("<xmlattr>.type");
                } else if (childTag == "annotation") {
                    // Annotations are appended as name=value in the order they appear, so any
                    // annotation the service adds makes the exact comparison in the tests fail.
                    line += " annotation " + child.get<std::string>("<xmlattr>.name") + "=" +
                            child.get<std::string>("<xmlattr>.value");
                }
            }
            // A property's type and access are attributes of the member itself, not children, so
            // they go after the child loop, e.g. "property Model s read".
            if (kind == "property") {
                line += " " + member.get<std::string>("<xmlattr>.type") + " " +
                        member.get<std::string>("<xmlattr>.access");
            }
            lines.push_back(line);
        }
    }
    // A missing interface is reported here, but the empty list is still returned, so the caller's
    // comparison also fails and shows the expected members.
    EXPECT_TRUE(found) << interfaceName;
    // Sorting makes the comparison independent of the order in which members appear in the XML.
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Each test gets a freshly started server and the fixture's `client` and `server`.
class InterfaceTest : public ServerFixture {
protected:
    void SetUp() override { startServer(); }
};

// The list must match exactly: an extra, missing or retyped member, a changed argument name or a
// changed access mode each fails the test.
TEST_F(InterfaceTest, IntrospectionShowsExactlyTheManagerMembers) {
    const std::vector<std::string> expected{
        "method UpdateUser in:newUsers:a(su) in:moddedUsers:a(usu) in:removedUsers:au out:ids:au",
        "method SubmitPassword in:password:s in:mode:y in:id:u out:authenticate:y",
        "property Model s read",
        "property Serial s read",
        "property CalDate s read",
        "property SensorApplicationVersion s read",
        "property ExpanderBoard y read",
        "property SensorName s readwrite",
        "property MinSignalThreshold d readwrite",
        "property Accounts a(usu) read",
        "property AlarmEnable y readwrite",
        "property AlarmMode y readwrite",
        "property ForwardMin d readwrite",
        "property ForwardMax d readwrite",
        "property VSWRMin d readwrite",
        "property VSWRMax d readwrite",
        "property SNMPManagerAddress as readwrite",
        "property SNMPCommunityReadOnly s readwrite",
        "property SNMPCommunityReadWrite s readwrite",
        "property SNMPCommunityTrap s readwrite",
        "property SNMPTrapsEnable y readwrite",
        "property SNMPSetsEnable y readwrite",
        "property AlarmDelay u readwrite",
        "property Channel a(yyyyyyuddddds) readwrite",
        "property UserInputSettings a(yyy) readwrite",
    };
    // The expected lines are grouped by meaning, so they are sorted the same way `describe` sorts
    // before comparing.
    auto sorted = expected;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(describe(client->Introspect(), kManagerInterface), sorted);
}

// Signal arguments have neither direction nor name in the XML, hence the leading ":" and the empty
// middle field.
TEST_F(InterfaceTest, IntrospectionShowsExactlyTheDataMembers) {
    const std::vector<std::string> expected{
        "method ToggleDataSignal in:signalMode:b",
        "method resetAlarm",
        "signal DataAvailable :DataStruct:(yddddbbbbbbbby)",
        "signal LastThresholdMeasurement :LstThreshMeasurement:(ydddt)",
        "signal NetworkReset",
    };
    auto sorted = expected;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(describe(client->Introspect(), "com.quorv.Sensor.zr20.Data"), sorted);
}

// --- the bus policy -------------------------------------------------------

std::vector<std::string> busctl(std::vector<std::string> args) {
    // busctl talks to the system bus, and the 10 second timeout turns a hung call into a failed
    // command instead of a stuck test.
    args.insert(args.begin(), {"busctl", "--system", "--timeout=10"});
    return args;
}

// A refusal needs both a nonzero exit and the bus's "Access denied" text. A failure for any other
// reason, such as a timeout or a bad signature, does not count as the policy at work.
bool denied(const CommandResult& r) {
    return r.status != 0 && r.err.find("Access denied") != std::string::npos;
}

// The same started server as `InterfaceTest`, under its own name for the policy cases.
class PolicyTest : public InterfaceTest {};

TEST_F(PolicyTest, UnprivilegedUserCannotCallTheAccountMethods) {
    // The three arguments match signature "syu": the password string, byte 1 and id 1.
    auto submit = [](const std::string& password) {
        return busctl({"call", kBusName, kObjectPath, kManagerInterface, "SubmitPassword", "syu",
                       password, "1", "1"});
    };
    // The arrays are given in busctl's count-then-elements form: one new user with permission 255,
    // then zero modified and zero removed users.
    const auto update = busctl({"call", kBusName, kObjectPath, kManagerInterface, "UpdateUser",
                                "a(su)a(usu)au", "1", "mallory", "255", "0", "0"});

    // The same command line works for root, so a refusal is the policy's.
    const auto asRoot = runCommand(submit("r00t-pw"), false);
    // The second argument of `runCommand` is false here for the root run and true for the
    // unprivileged runs below.
    EXPECT_EQ(asRoot.status, 0) << asRoot.err;
    // busctl prints the reply as its signature followed by the value.
    EXPECT_EQ(asRoot.out, "y 3\n");

    // Both calls, the password submission with another password and the account update, must be
    // refused.
    for (const auto& command : {submit("mallory-pw"), update}) {
        const auto r = runCommand(command, true);
        EXPECT_TRUE(denied(r)) << r.status << " " << r.err;
    }
    // The server's own copy still holds the single original account with its original password, so
    // neither refused call reached the service.
    const auto accounts = server->SettingsCopy().Accounts;
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_TRUE(accounts[0].CheckPassword("r00t-pw"));
}

TEST_F(PolicyTest, UnprivilegedUserCannotReadOrSetAProperty) {
    // The name is saved first so the test can show that the refused set-property left it
    // unchanged.
    const auto name = server->SensorName();
    for (const auto& command : {busctl({"set-property", kBusName, kObjectPath, kManagerInterface,
                                        "SensorName", "s", "pwned"}),
                                busctl({"get-property", kBusName, kObjectPath, kManagerInterface,
                                        "SNMPCommunityReadWrite"}),
                                busctl({"introspect", kBusName, kObjectPath})}) {
        const auto r = runCommand(command, true);
        // `command[3]` is the busctl verb, since three arguments were put in front of it, so the
        // failure message names the refused operation.
        EXPECT_TRUE(denied(r)) << command[3] << ": " << r.status << " " << r.err;
    }
    EXPECT_EQ(server->SensorName(), name);
    // No settings file exists, so no setter ran.
    EXPECT_FALSE(settingsExists());
    // The unprivileged client can use the bus itself: only the service is closed.
    const auto names = runCommand(busctl({"list", "--acquired"}), true);
    EXPECT_EQ(names.status, 0) << names.err;
}

TEST_F(PolicyTest, UnprivilegedUserCannotOwnTheName) {
    stopServer();  // the name is free
    const auto r = runCommand(busctl({"call", "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                      "org.freedesktop.DBus", "RequestName", "su", kBusName, "4"}),
                              true);
    EXPECT_TRUE(denied(r)) << r.status << " " << r.out << r.err;
    // Root may (reply 1: primary owner).
    const auto root =
        runCommand(busctl({"call", "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "RequestName", "su", kBusName, "4"}),
                   false);
    EXPECT_EQ(root.out, "u 1\n") << root.err;
}

TEST_F(PolicyTest, UnprivilegedUserDoesNotHearTheServiceSignals) {
    // PropertiesChanged carries the communities: only root may listen.
    TempDir logs;
    // Both monitors use the same match rule, which limits them to signals sent by the service's
    // bus name.
    const std::string match = std::string("type='signal',sender='") + kBusName + "'";
    Process rootMonitor("dbus-monitor", {"--system", match}, {}, logs.path(), "root");
    // setpriv runs the second monitor as nobody/nogroup and clears its supplementary groups, so it
    // gets no access through group membership.
    Process nobodyMonitor("setpriv",
                          {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "--",
                           "dbus-monitor", "--system", match},
                          {}, logs.path(), "nobody");
    // The search is for the property's name rather than its value, so any PropertiesChanged for it
    // counts as heard.
    auto heard = [](const Process& p) {
        return p.stdoutText().find("SNMPCommunityTrap") != std::string::npos;
    };
    // Repeat the change until root's monitor hears it, so both monitors are
    // subscribed; then give the other one time to hear it too.
    ASSERT_TRUE(waitUntil(
        [&] {
            // Each retry sets the same value again. A repeated value still writes and announces,
            // so every attempt produces a new signal.
            client->SNMPCommunityTrap("t0p-secret");
            return heard(rootMonitor);
        },
        std::chrono::seconds(10)));
    // One more change is sent once both monitors are known to be listening, so the unprivileged
    // one has a signal it could have received.
    client->SNMPCommunityTrap("t0p-secret");
    // The monitor must still be running, so empty output means the signal was withheld, not that
    // the monitor exited.
    EXPECT_TRUE(nobodyMonitor.running()) << nobodyMonitor.stderrText();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The check uses the same search as the root monitor, so any delivered PropertiesChanged for
    // the community would show up.
    EXPECT_FALSE(heard(nobodyMonitor)) << nobodyMonitor.stdoutText();
}

}  // namespace
}  // namespace zr::test
