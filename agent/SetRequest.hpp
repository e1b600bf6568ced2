#pragma once
// A SET PDU's bindings on our objects, gathered into one transaction shared
// by the handlers of the PDU (Net-SNMP's per-PDU data list):
// - RESERVE1: each handler checks its own bindings (sets enabled first, then
//   type, range, row) and adds them to the plan;
// - RESERVE2: the first handler checks the plan as a whole (limit pairs
//   against the same request's values, no row both removed and written,
//   the channel count after all adds);
// - ACTION: each handler delegates its requests; the first hands the plan to
//   the set writer's thread, which commits it to the service and posts the
//   outcome back to the SNMP thread, where the delegated requests end. A plan
//   for an instance known not to answer is refused here at once instead.
// While the writer waits on the service the SNMP thread serves other
// requests from the model.

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <functional>

#include "SetPlan.hpp"

class SensorModel;

namespace agentset {

struct PduSet;

// The transaction of the PDU that reqinfo belongs to, made on first use.
PduSet& pduSet(netsnmp_agent_request_info* reqinfo);
SetPlan& planOf(PduSet& set);
// Remembers the request of a binding (errors found later are put there) and
// returns the binding.
Binding note(PduSet& set, netsnmp_request_info* request);
// A scalar limit's value, for the pair checks of RESERVE2.
void noteLimit(PduSet& set, const SubOid& oid, std::int32_t value, Binding binding);
// A channel cell's binding, for the row's pair checks.
void noteCell(PduSet& set, std::size_t row, unsigned column, Binding binding);

// The per-mode steps every handler of ours runs for a SET.
// RESERVE1 over one handler's requests: sets enabled first (notWritable for
// every binding while they are off), then `accept` on each binding, which
// checks it (an SNMP error status) and adds it to the plan when accepted.
// Stops at the first refusal.
void reserveEach(SensorModel& model, netsnmp_agent_request_info* reqinfo,
                 netsnmp_request_info* requests,
                 const std::function<int(PduSet&, netsnmp_request_info*)>& accept);
void checkWhole(PduSet& set, SensorModel& model, netsnmp_agent_request_info* reqinfo);
void delegate(PduSet& set, netsnmp_mib_handler* handler, netsnmp_handler_registration* reginfo,
              netsnmp_agent_request_info* reqinfo, netsnmp_request_info* requests);

// The writer thread and its own bus connection; started with the enterprise
// group, stopped when the SNMP library shuts down.
void startSetWriter(SensorModel& model);

}  // namespace agentset
