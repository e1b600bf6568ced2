#pragma once
// One SNMP SET request taken as a whole: what its bindings ask of the service,
// and its commit against the service's current values, all or nothing.
// No Net-SNMP and no bus here: the service is reached through ServiceAccess,
// so the commit runs the same against the bus and against a stand-in.

#include <sdbus-c++/Types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "SensorModel.hpp"
#include "config/Records.hpp"

namespace agentset {

// A binding of the request, by its position in the PDU; kNoBinding: none.
using Binding = int;
inline constexpr Binding kNoBinding = -1;

// A property value as the service takes it (s, d, y or u). Plain values, not
// bus variants: a plan is made on the SNMP thread and used on the writer's,
// and a variant's message may not be shared between threads.
using PropertyValue = std::variant<std::string, double, std::uint8_t, std::uint32_t>;

// A scalar's write of a Manager property.
struct PropertyWrite {
    std::string property;
    PropertyValue value;
    Binding binding = kNoBinding;
    // Shows the written value in the model (SNMP coding) once the service took it.
    std::function<void(SensorModel&)> show;
};

struct SetPlan {
    std::vector<PropertyWrite> properties;  // in binding order
    // Channel table: row -> column -> value (SNMP coding, names cleaned).
    std::map<std::size_t, std::map<unsigned, ScalarValue>> columns;
    std::set<std::size_t> removals;
    std::vector<Binding> adds;  // one per set of the add object
    Binding channelBinding = kNoBinding;  // first binding that touches the channels
    // Trap-target table: row -> address.
    std::map<std::size_t, std::string> addresses;
    Binding addressBinding = kNoBinding;
    Binding resetBinding = kNoBinding;  // the alarm reset, when asked
    // The unique bus name of the service instance whose settings (and so
    // communities) the request was checked against: only that instance is
    // written, so a write never reaches a successor started with others.
    std::string service;

    bool touchesChannels() const { return !columns.empty() || !removals.empty() || !adds.empty(); }
    bool empty() const {
        return properties.empty() && !touchesChannels() && addresses.empty() &&
               resetBinding == kNoBinding;
    }
};

// The service as the commit reaches it. NoAnswer: no reply in time (or the
// peer went away before replying), so the call may have taken effect, or
// may still take effect later: its outcome is unknown.
class ServiceAccess {
public:
    enum class Result { Done, Refused, NoAnswer };
    virtual ~ServiceAccess() = default;
    // The instance the following calls go to (a unique bus name).
    virtual void address(const std::string& instance) = 0;
    virtual Result get(const std::string& property, sdbus::Variant& value) = 0;
    virtual Result set(const std::string& property, const sdbus::Variant& value) = 0;
    virtual Result resetAlarm() = 0;
    // False while the instance is known not to answer: a call of it went
    // without an answer and it has not answered since. Makes no call, so the
    // commit is not started and requests against a stalled service fail at once.
    virtual bool answering() = 0;
    // While not answering: asks the instance again without waiting for it;
    // answering() tells once it has answered. Called now and then.
    virtual void probe() = 0;
    // The instance is no longer on the bus: it will never answer (a unique
    // name is not given twice), so answering() stays false and probing is
    // pointless.
    virtual bool left() { return false; }
};

struct SetOutcome {
    int status = 0;                // SNMP error status: 0, commitFailed or undoFailed
    Binding binding = kNoBinding;  // where a failure is reported
    std::optional<std::vector<ChannelRecord>> channels;  // written `Channel`
    std::optional<std::vector<std::string>> addresses;   // written `SNMPManagerAddress`
};

// The service's records after the plan's channel changes: named columns
// written in their coding, removed rows packed out of the leading run of
// enabled records, added channels after it; everything the request does not
// name keeps the service's value. Nothing when the request names a row the
// service no longer has or more than 16 channels would result.
std::optional<std::vector<ChannelRecord>> channelRecordsFor(
    const std::vector<ChannelRecord>& current, const SetPlan& plan);

// The service's address list with the rows the request names replaced,
// filled up to the table's five rows.
std::vector<std::string> addressesFor(std::vector<std::string> current,
                                      const std::map<std::size_t, std::string>& rows);

// Commits the plan: first reads the current value of everything it will
// write (the base of the channel and address lists, and what an undo puts
// back), then writes in binding order, the alarm reset last. A refused write
// puts back the earlier ones in reverse order before answering (commitFailed,
// or undoFailed when a put-back fails too). A write (or the reset) without an
// answer has an unknown outcome: a service killed after storing the value
// keeps it, one that runs again late carries it out. So it is answered
// undoFailed at once, and the manager reads back what holds; then it is put
// back together with the earlier ones: the put-backs queue behind it on the
// same connection, so a service that answers late applies the write and then
// its undo. commitFailed means that nothing changed: a refusal (or a write
// left unsent for lack of time) whose put-backs all held, a read without an
// answer, and a service known not to answer, which gets no call at all.
// `mayStart` tells whether one more call fits the request's time; `answer`
// is called exactly once.
void commitPlan(const SetPlan& plan, ServiceAccess& service,
                const std::function<bool()>& mayStart,
                const std::function<void(const SetOutcome&)>& answer);

}  // namespace agentset
