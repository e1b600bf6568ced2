// The commit of a whole SET request against a stand-in service: everything
// read first, written in order, and put back when a write fails, so that a
// request is all or nothing, also when the service answers late.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ChannelCoding.hpp"
#include "SetPlan.hpp"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

using namespace agentset;
using Result = ServiceAccess::Result;

namespace {

// A service that keeps its properties and answers each call as scripted.
// A write without an answer is applied all the same: a stalled service
// carries out its queued calls in order once it runs again.
class StandInService final : public ServiceAccess {
public:
    std::map<std::string, sdbus::Variant> state;
    // Answers per property, one per call in turn; Done once they run out.
    std::map<std::string, std::vector<Result>> sets;
    std::map<std::string, std::vector<Result>> gets;
    Result reset = Result::Done;
    std::vector<std::string> calls;
    int resets = 0;

    void address(const std::string&) override {}
    Result get(const std::string& property, sdbus::Variant& value) override {
        calls.push_back("get " + property);
        const Result r = scripted(gets, property);
        if (r == Result::Done) value = state.at(property);
        return r;
    }
    Result set(const std::string& property, const sdbus::Variant& value) override {
        calls.push_back("set " + property);
        const Result r = scripted(sets, property);
        if (r != Result::Refused) state[property] = value;
        return r;
    }
    Result resetAlarm() override {
        calls.push_back("resetAlarm");
        if (reset != Result::Refused) ++resets;
        return reset;
    }
    bool answering() override { return alive; }
    void probe() override {}
    bool alive = true;

    std::uint32_t delay() const { return state.at("AlarmDelay").get<std::uint32_t>(); }
    double vswrMin() const { return state.at("VSWRMin").get<double>(); }
    std::vector<ChannelRecord> channels() const {
        return state.at("Channel").get<std::vector<ChannelRecord>>();
    }
    std::vector<std::string> addresses() const {
        return state.at("SNMPManagerAddress").get<std::vector<std::string>>();
    }

private:
    static Result scripted(std::map<std::string, std::vector<Result>>& script,
                           const std::string& p) {
        auto& answers = script[p];
        if (answers.empty()) return Result::Done;
        const Result r = answers.front();
        answers.erase(answers.begin());
        return r;
    }
};

ChannelRecord channel(const std::string& name) {
    return ChannelRecord{std::uint8_t{1}, std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{0},
                         std::uint8_t{2}, std::uint8_t{0}, std::uint32_t{150000000}, 0.0, 80.0,
                         1.1, 2.3, 0.0, name};
}

class Commit : public testing::Test {
protected:
    void SetUp() override {
        service = StandInService{};
        plan = SetPlan{};
        std::vector<ChannelRecord> records{channel("one"), channel("two")};
        while (records.size() < 16) records.push_back(channelcoding::zeroRecord());
        initialChannels = records;
        service.state["AlarmDelay"] = sdbus::Variant(std::uint32_t{250});
        service.state["VSWRMin"] = sdbus::Variant(1.5);
        service.state["Channel"] = sdbus::Variant(records);
        service.state["SNMPManagerAddress"] = sdbus::Variant(std::vector<std::string>{"192.0.2.1"});
        // Bindings 1..5: AlarmDelay, VSWRMin, a channel name, an address, the reset.
        plan.properties.push_back({"AlarmDelay", std::uint32_t{777}, 1, {}});
        plan.properties.push_back({"VSWRMin", 2.0, 2, {}});
        plan.columns[2][2] = std::string("renamed");
        plan.channelBinding = 3;
        plan.addresses[3] = "192.0.2.9";
        plan.addressBinding = 4;
        plan.resetBinding = 5;
    }

    // Runs the commit; `answeredAfter` is the number of calls made before
    // the answer.
    SetOutcome commit(const std::function<bool()>& mayStart = [] { return true; }) {
        int answers = 0;
        SetOutcome outcome;
        commitPlan(plan, service, mayStart, [&](const SetOutcome& o) {
            ++answers;
            outcome = o;
            answeredAfter = service.calls.size();
        });
        EXPECT_EQ(answers, 1);
        return outcome;
    }

    void expectUnchanged() {
        EXPECT_EQ(service.delay(), 250u);
        EXPECT_EQ(service.vswrMin(), 1.5);
        EXPECT_EQ(service.channels(), initialChannels);
        EXPECT_EQ(service.addresses(), std::vector<std::string>{"192.0.2.1"});
    }

    StandInService service;
    SetPlan plan;
    std::vector<ChannelRecord> initialChannels;
    std::size_t answeredAfter = 0;
};

const std::vector<std::string> kReads{"get AlarmDelay", "get VSWRMin", "get Channel",
                                      "get SNMPManagerAddress"};

TEST_F(Commit, ReadsEverythingThenWritesInOrderWithTheResetLast) {
    const SetOutcome o = commit();
    EXPECT_EQ(o.status, SNMP_ERR_NOERROR);
    auto want = kReads;
    for (const char* c : {"set AlarmDelay", "set VSWRMin", "set Channel", "set SNMPManagerAddress",
                          "resetAlarm"}) {
        want.push_back(c);
    }
    EXPECT_EQ(service.calls, want);
    EXPECT_EQ(service.delay(), 777u);
    EXPECT_EQ(service.vswrMin(), 2.0);
    auto channels = initialChannels;
    channels[1].get<12>() = "renamed";
    EXPECT_EQ(service.channels(), channels);
    ASSERT_TRUE(o.channels);
    EXPECT_EQ(*o.channels, channels);
    // The list fills up to the table's five rows; row 3 is the request's.
    const std::vector<std::string> addresses{"192.0.2.1", "", "192.0.2.9", "", ""};
    EXPECT_EQ(service.addresses(), addresses);
    EXPECT_EQ(o.addresses, addresses);
    EXPECT_EQ(service.resets, 1);
}

// A refusal in the middle puts back every earlier write, last first, before
// the answer; a put-back that is refused too makes it undoFailed.
TEST_F(Commit, ARefusedWritePutsBackTheEarlierOnes) {
    struct Case {
        std::string refused;
        bool undoRefused;  // the put-back of AlarmDelay is refused too
        int status;
        Binding binding;
        std::vector<std::string> after;  // calls after the reads
    };
    const Case cases[] = {
        {"Channel", false, SNMP_ERR_COMMITFAILED, 3,
         {"set AlarmDelay", "set VSWRMin", "set Channel", "set VSWRMin", "set AlarmDelay"}},
        {"VSWRMin", false, SNMP_ERR_COMMITFAILED, 2,
         {"set AlarmDelay", "set VSWRMin", "set AlarmDelay"}},
        {"AlarmDelay", false, SNMP_ERR_COMMITFAILED, 1, {"set AlarmDelay"}},
        {"SNMPManagerAddress", true, SNMP_ERR_UNDOFAILED, 4,
         {"set AlarmDelay", "set VSWRMin", "set Channel", "set SNMPManagerAddress", "set Channel",
          "set VSWRMin", "set AlarmDelay"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refused);
        SetUp();
        service.sets[c.refused] = {Result::Refused};
        if (c.undoRefused) service.sets["AlarmDelay"] = {Result::Done, Result::Refused};
        const SetOutcome o = commit();
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.binding, c.binding);
        auto want = kReads;
        want.insert(want.end(), c.after.begin(), c.after.end());
        EXPECT_EQ(service.calls, want);
        EXPECT_EQ(answeredAfter, service.calls.size());  // answered after the put-backs
        EXPECT_EQ(service.resets, 0);
        if (c.undoRefused) {
            EXPECT_EQ(service.delay(), 777u);  // the one write that could not be put back
            EXPECT_EQ(service.vswrMin(), 1.5);
            EXPECT_EQ(service.channels(), initialChannels);
        } else {
            expectUnchanged();
        }
    }
}

// A write (or the reset) without an answer may have been carried out: the
// request is answered undoFailed at once, whatever its put-backs find, and
// the write itself is put back with the earlier ones, behind it on the same
// connection, so a service that carries it out late ends where it began.
TEST_F(Commit, AWriteWithoutAnswerIsUndoFailedAtOnceAndPutBackWithItself) {
    struct Case {
        std::string name;
        std::string silent;               // the call without an answer
        std::vector<Result> putBackOf;    // answers to the put-back of `silent`
        Binding binding;
        std::vector<std::string> after;   // calls after the reads
        std::size_t answeredAt;           // of those calls
        bool channelKept;                 // the renamed channel stays
    };
    const Case cases[] = {
        {"first write", "AlarmDelay", {}, 1, {"set AlarmDelay", "set AlarmDelay"}, 1, false},
        {"a later write", "Channel", {}, 3,
         {"set AlarmDelay", "set VSWRMin", "set Channel", "set Channel", "set VSWRMin",
          "set AlarmDelay"},
         3, false},
        {"its put-back refused", "Channel", {Result::Refused}, 3,
         {"set AlarmDelay", "set VSWRMin", "set Channel", "set Channel", "set VSWRMin",
          "set AlarmDelay"},
         3, true},
        {"the reset", "resetAlarm", {}, 5,
         {"set AlarmDelay", "set VSWRMin", "set Channel", "set SNMPManagerAddress", "resetAlarm",
          "set SNMPManagerAddress", "set Channel", "set VSWRMin", "set AlarmDelay"},
         5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.silent == "resetAlarm") {
            service.reset = Result::NoAnswer;
        } else {
            service.sets[c.silent] = {Result::NoAnswer};
            for (const Result r : c.putBackOf) service.sets[c.silent].push_back(r);
        }
        const SetOutcome o = commit();
        EXPECT_EQ(o.status, SNMP_ERR_UNDOFAILED);
        EXPECT_EQ(o.binding, c.binding);
        auto want = kReads;
        want.insert(want.end(), c.after.begin(), c.after.end());
        EXPECT_EQ(service.calls, want);
        EXPECT_EQ(answeredAfter, kReads.size() + c.answeredAt);  // before the first put-back
        EXPECT_EQ(service.delay(), 250u);
        EXPECT_EQ(service.vswrMin(), 1.5);
        auto channels = initialChannels;
        if (c.channelKept) channels[1].get<12>() = "renamed";
        EXPECT_EQ(service.channels(), channels);
        EXPECT_EQ(service.addresses(), std::vector<std::string>{"192.0.2.1"});
        EXPECT_EQ(service.resets, c.silent == "resetAlarm" ? 1 : 0);
    }
}

// A read that fails, or no time left for the next call, writes nothing more.
TEST_F(Commit, NoReadOrNoTimeLeftWritesNothingMore) {
    service.gets["Channel"] = {Result::NoAnswer};
    SetOutcome o = commit();
    EXPECT_EQ(o.status, SNMP_ERR_COMMITFAILED);
    EXPECT_EQ(o.binding, 3);
    EXPECT_EQ(service.calls, (std::vector<std::string>{"get AlarmDelay", "get VSWRMin", "get Channel"}));
    expectUnchanged();

    // A service known not to answer gets no call at all.
    SetUp();
    service.alive = false;
    o = commit();
    EXPECT_EQ(o.status, SNMP_ERR_COMMITFAILED);
    EXPECT_TRUE(service.calls.empty());

    SetUp();
    int calls = 0;
    o = commit([&] { return ++calls <= 5; });  // the four reads and one write
    EXPECT_EQ(o.status, SNMP_ERR_COMMITFAILED);
    EXPECT_EQ(o.binding, 2);
    auto want = kReads;
    want.push_back("set AlarmDelay");
    want.push_back("set AlarmDelay");  // put back, whatever the time
    EXPECT_EQ(service.calls, want);
    expectUnchanged();
}

// The reset cannot be taken back: it comes last, and when it fails the
// writes before it are put back.
TEST_F(Commit, AFailedResetPutsBackTheWrites) {
    service.reset = Result::Refused;
    const SetOutcome o = commit();
    EXPECT_EQ(o.status, SNMP_ERR_COMMITFAILED);
    EXPECT_EQ(o.binding, 5);
    expectUnchanged();
    EXPECT_EQ(service.resets, 0);
}

}  // namespace
