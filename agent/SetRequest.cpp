#include "SetRequest.hpp"

#include <syslog.h>

#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "AgentLog.hpp"
#include "ChannelCoding.hpp"
#include "SensorModel.hpp"
#include "SetWriter.hpp"

// Net-SNMP holds back every other request while a SET is in progress, also
// while that SET is delegated; this is the library's marker of that SET.
extern "C" {
extern netsnmp_agent_session* netsnmp_processing_set;
}

namespace agentset {

using Caches = std::vector<netsnmp_delegated_cache*>;

struct PduSet {
    SetPlan plan;
    std::map<Binding, netsnmp_request_info*> requests;
    std::map<SubOid, std::pair<std::int32_t, Binding>> limits;
    std::map<std::pair<std::size_t, unsigned>, Binding> cells;
    bool checked = false;
    bool submitted = false;
    bool refused = false;  // answered commitFailed without the writer
    // Shared with the completion, which may come after the PDU is gone.
    std::shared_ptr<Caches> caches = std::make_shared<Caches>();
};

namespace {

constexpr const char* kKey = "zr:set";

void freePduSet(void* p) { delete static_cast<PduSet*>(p); }

// SNMP thread only.
std::unique_ptr<SetWriter> writer;

int stopWriter(int, int, void*, void*) {
    writer.reset();
    return SNMPERR_SUCCESS;
}

void fail(PduSet& set, netsnmp_agent_request_info* reqinfo, Binding binding, int status) {
    const auto it = set.requests.find(binding);
    if (it != set.requests.end()) netsnmp_set_request_error(reqinfo, it->second, status);
}

// Ends the delegated requests of a PDU with the writer's outcome: the error
// goes to the binding it names, else to the first request still waiting.
void finish(const std::shared_ptr<Caches>& caches, const SetOutcome& outcome) {
    Caches live;
    for (auto* cache : *caches) {
        // The agent may have dropped the request meanwhile.
        if (netsnmp_handler_check_cache(cache)) {
            live.push_back(cache);
        } else {
            netsnmp_free_delegated_cache(cache);
        }
    }
    caches->clear();
    bool reported = outcome.status == SNMP_ERR_NOERROR;
    for (auto* cache : live) {
        for (auto* r = cache->requests; r && !reported; r = r->next) {
            if (r->delegated && r->index == outcome.binding) {
                netsnmp_set_request_error(cache->reqinfo, r, outcome.status);
                reported = true;
            }
        }
    }
    for (auto* cache : live) {
        for (auto* r = cache->requests; r; r = r->next) {
            if (!r->delegated) continue;
            if (!reported) {
                netsnmp_set_request_error(cache->reqinfo, r, outcome.status);
                reported = true;
            }
            r->delegated = 0;
        }
        netsnmp_free_delegated_cache(cache);
    }
}

DigChanTblRow edited(DigChanTblRow row, const std::map<unsigned, ScalarValue>& changes) {
    for (const auto& [c, v] : changes) {
        if (c == 2) {
            row.name = std::get<std::string>(v);
        } else {
            row.setColumn(c, std::get<std::int32_t>(v));
        }
    }
    return row;
}

}  // namespace

PduSet& pduSet(netsnmp_agent_request_info* reqinfo) {
    auto* set = static_cast<PduSet*>(netsnmp_agent_get_list_data(reqinfo, kKey));
    if (set == nullptr) {
        set = new PduSet;
        netsnmp_agent_add_list_data(reqinfo, netsnmp_create_data_list(kKey, set, freePduSet));
    }
    return *set;
}

SetPlan& planOf(PduSet& set) { return set.plan; }

Binding note(PduSet& set, netsnmp_request_info* request) {
    set.requests[request->index] = request;
    return request->index;
}

void noteLimit(PduSet& set, const SubOid& oid, std::int32_t value, Binding binding) {
    set.limits[oid] = {value, binding};
}

void noteCell(PduSet& set, std::size_t row, unsigned column, Binding binding) {
    set.cells[{row, column}] = binding;
}

void reserveEach(SensorModel& model, netsnmp_agent_request_info* reqinfo,
                 netsnmp_request_info* requests,
                 const std::function<int(PduSet&, netsnmp_request_info*)>& accept) {
    bool enabled = false;
    {
        std::lock_guard<std::mutex> lock(model.modelMutex);
        enabled = model.setsEnable == 2;
    }
    PduSet& set = pduSet(reqinfo);
    for (netsnmp_request_info* r = requests; r; r = r->next) {
        if (r->processed) continue;
        const int status = enabled ? accept(set, r) : SNMP_ERR_NOTWRITABLE;
        if (status != SNMP_ERR_NOERROR) {
            netsnmp_set_request_error(reqinfo, r, status);
            return;
        }
    }
}

void checkWhole(PduSet& set, SensorModel& model, netsnmp_agent_request_info* reqinfo) {
    if (set.checked) return;
    set.checked = true;
    std::vector<DigChanTblRow> rows;
    std::int32_t vswrMin = 0, vswrMax = 0, forwardMin = 0, forwardMax = 0;
    {
        std::lock_guard<std::mutex> lock(model.modelMutex);
        for (std::size_t i = 1; i <= model.channelRows.count(); ++i) rows.push_back(model.channelRows.rowAt(i));
        vswrMin = model.vswrMinLimit;
        vswrMax = model.vswrMaxLimit;
        forwardMin = model.forwardMinLimit;
        forwardMax = model.forwardMaxLimit;
        // Empty while a new instance's settings are not in force yet: the
        // request's community was checked against the old ones.
        set.plan.service = model.appliedOwner;
    }
    // A limit pair stays ordered; where the request sets both, its own
    // values are compared.
    const auto pair = [&](const SubOid& low, std::int32_t lowNow, const SubOid& high,
                          std::int32_t highNow) {
        const auto l = set.limits.find(low);
        const auto h = set.limits.find(high);
        if (l == set.limits.end() && h == set.limits.end()) return;
        const std::int32_t lo = l != set.limits.end() ? l->second.first : lowNow;
        const std::int32_t hi = h != set.limits.end() ? h->second.first : highNow;
        if (lo >= hi) {
            fail(set, reqinfo, l != set.limits.end() ? l->second.second : h->second.second,
                 SNMP_ERR_WRONGVALUE);
        }
    };
    pair({300, 4, 0}, vswrMin, {300, 6, 0}, vswrMax);
    pair({300, 8, 0}, forwardMin, {300, 10, 0}, forwardMax);

    const SetPlan& plan = set.plan;
    // A row cannot be removed and written by the same request; the error
    // goes to the first binding that writes it.
    for (const std::size_t row : plan.removals) {
        const auto changes = plan.columns.find(row);
        if (changes == plan.columns.end()) continue;
        Binding first = kNoBinding;
        for (const auto& change : changes->second) {
            const auto cell = set.cells.find({row, change.first});
            if (cell != set.cells.end() && (first == kNoBinding || cell->second < first)) {
                first = cell->second;
            }
        }
        fail(set, reqinfo, first, SNMP_ERR_INCONSISTENTVALUE);
    }
    for (const auto& [row, changes] : plan.columns) {
        if (row < 1 || row > rows.size() || plan.removals.count(row)) continue;
        const DigChanTblRow r = edited(rows[row - 1], changes);
        for (const auto& [low, high] : {std::pair<unsigned, unsigned>{6, 8}, {10, 12}}) {
            if (!changes.count(low) && !changes.count(high)) continue;
            if (r.column(low) < r.column(high)) continue;
            const auto cell = set.cells.find({row, changes.count(low) ? low : high});
            if (cell != set.cells.end()) fail(set, reqinfo, cell->second, SNMP_ERR_WRONGVALUE);
        }
    }

    // The channel count after every removal and add of the request.
    std::size_t count = rows.size();
    for (const std::size_t row : plan.removals) count -= row >= 1 && row <= rows.size() ? 1 : 0;
    for (const Binding add : plan.adds) {
        if (++count > channelcoding::kSlots) {
            fail(set, reqinfo, add, SNMP_ERR_RESOURCEUNAVAILABLE);
            break;
        }
    }
}

void delegate(PduSet& set, netsnmp_mib_handler* handler, netsnmp_handler_registration* reginfo,
              netsnmp_agent_request_info* reqinfo, netsnmp_request_info* requests) {
    // An instance known not to answer is not waited for again: every later
    // request would wait behind this one's delegation. Decided once per PDU,
    // whose plan holds the bindings of every handler.
    if (!set.submitted && !set.refused && (!writer || writer->silent(set.plan.service))) {
        set.refused = true;
    }
    if (set.refused) {
        for (auto* r = requests; r; r = r->next) {
            netsnmp_set_request_error(reqinfo, r, SNMP_ERR_COMMITFAILED);
        }
        return;
    }
    for (auto* r = requests; r; r = r->next) r->delegated = 1;
    set.caches->push_back(netsnmp_create_delegated_cache(handler, reginfo, reqinfo, requests, nullptr));
    if (set.submitted) return;
    set.submitted = true;
    // Every handler has added its bindings in RESERVE1: the plan is whole.
    writer->submit(set.plan, [caches = set.caches](const SetOutcome& o) { finish(caches, o); });
    // GETs are answered from the model while the writer waits on the service;
    // another SET still waits for this one, since the library holds it back
    // while a request is delegated.
    if (netsnmp_processing_set == reqinfo->asp) netsnmp_processing_set = nullptr;
}

void startSetWriter(SensorModel& model) {
    try {
        writer = std::make_unique<SetWriter>(model, busService(model.objectPath));
        snmp_register_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_SHUTDOWN, stopWriter, nullptr);
    } catch (const std::exception& e) {
        agentlog::write(LOG_ERR, std::string("set: no connection for writes: ") + e.what());
    }
}

}  // namespace agentset
