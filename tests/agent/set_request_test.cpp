// SET requests end to end as a whole: every named column written, all or
// nothing, built on the service's current state, and a stalled service that
// holds up neither the other requests nor its own answer.

#include <signal.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <vector>

#include "AgentFixture.hpp"

namespace agt {
namespace {

using Rec = ChannelRecord;
using Clock = std::chrono::steady_clock;

Rec rec(bool on, std::uint8_t alarm, const std::string& name) {
    return Rec{std::uint8_t(on ? 1 : 0), std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{0}, alarm,
               std::uint8_t{0}, std::uint32_t{150000000}, 0.0, 80.0, 1.1, 2.3, 0.0, name};
}

// Bytes waiting in the receive queue of the UDP socket bound to `port`.
std::size_t udpQueued(std::uint16_t port) {
    std::ifstream in("/proc/net/udp");
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        const auto colon = local.find(':');
        if (colon == std::string::npos || std::stoul(local.substr(colon + 1), nullptr, 16) != port) {
            continue;
        }
        return std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
    }
    return 0;
}

// Resumes a stopped process however the test ends.
struct Resume {
    zr::test::Process& process;
    ~Resume() { process.terminate(SIGCONT); }
};

class SetRequests : public AgentSuite {
protected:
    static void SetUpTestSuite() { startAgentService(agentOptions()); }

    // Writes the records over D-Bus and waits until the table shows them.
    void show(const std::vector<Rec>& records) {
        client_->Channel(records);
        std::vector<std::string> expected;
        for (const auto& r : records) {
            if (!r.get<0>()) break;
            expected.push_back(r.get<12>());
        }
        ASSERT_TRUE(zr::test::waitUntil(
            [&] {
                std::vector<std::string> names;
                for (const auto& vb : parseVarbinds(readOnly().walk(n("320.1.2")).out)) {
                    names.push_back(vb.value);
                }
                return names == expected;
            },
            20s))
            << "table never showed the written channels";
    }

    // Row 1 enabled, every other slot disabled with a name of its own.
    std::vector<Rec> oneRow(std::uint8_t alarm = 1) {
        const std::string k = std::to_string(++generation_);
        std::vector<Rec> v{rec(true, alarm, "Main" + k)};
        for (int i = 2; i <= 16; ++i) v.push_back(rec(false, 0, "Spare" + std::to_string(i) + "-" + k));
        return v;
    }

    static inline int generation_ = 0;
};

// A channel whose alarm enable is hca1 or hca2 shows 1; setting 1 turns the
// alarm off in the service, as every named column is written.
TEST_F(SetRequests, AColumnEqualToTheShownCodingIsWritten) {
    for (const std::uint8_t mode : {2, 3}) {
        SCOPED_TRACE(int(mode));
        const auto records = oneRow(mode);
        show(records);
        ASSERT_EQ(readOnly().integer(n("320.1.3.1")), 1);
        const auto r = readWrite().set({{n("320.1.3.1"), "i", "1"}});
        ASSERT_TRUE(r.ok()) << r.err;
        auto expected = records;
        expected[0].get<4>() = 0;
        EXPECT_EQ(client_->Channel(), expected);
    }
}

// One refused binding, or the service refusing the writes, leaves every
// property as it was.
TEST_F(SetRequests, AFailedRequestWritesNothing) {
    std::vector<Rec> fifteen;
    for (int i = 1; i <= 15; ++i) fifteen.push_back(rec(true, 0, "Row" + std::to_string(i)));
    fifteen.push_back(rec(false, 0, "Last"));
    show(fifteen);
    const std::uint32_t delay = client_->AlarmDelay();
    const std::string name = client_->SensorName();

    // Two adds to fifteen channels make seventeen: refused before anything is written.
    const auto many = readWrite().set(
        {{n("300.20.0"), "i", "777"}, {n("321.0"), "i", "1"}, {n("321.0"), "i", "1"}});
    EXPECT_EQ(many.reason(), "resourceUnavailable") << many.err;
    EXPECT_EQ(client_->AlarmDelay(), delay);
    EXPECT_EQ(client_->Channel(), fifteen);

    // The service cannot store its settings: it refuses every write.
    const std::string settings = root_->at("/etc/quorv/settings_file.json");
    ASSERT_EQ(::rename(settings.c_str(), (settings + ".kept").c_str()), 0);
    ASSERT_EQ(::symlink(root_->at("/missing/settings_file.json").c_str(), settings.c_str()), 0);
    const auto refused = readWrite().set({{n("300.20.0"), "i", "778"},
                                          {n("300.1.0"), "s", "Refused"},
                                          {n("320.1.2.1"), "s", "Nope"},
                                          {n("321.0"), "i", "1"}});
    ::unlink(settings.c_str());
    ASSERT_EQ(::rename((settings + ".kept").c_str(), settings.c_str()), 0);
    EXPECT_EQ(refused.reason(), "commitFailed") << refused.err;
    EXPECT_EQ(client_->AlarmDelay(), delay);
    EXPECT_EQ(client_->SensorName(), name);
    EXPECT_EQ(client_->Channel(), fifteen);
    EXPECT_EQ(readOnly().integer(n("300.20.0")), static_cast<long>(delay));
    EXPECT_EQ(readOnly().text(n("320.1.2.1")), "Row1");

    // And the same request goes through once the service can store it again.
    const auto taken = readWrite().set({{n("300.20.0"), "i", "779"}, {n("320.1.2.1"), "s", "Yes"}});
    ASSERT_TRUE(taken.ok()) << taken.err;
    EXPECT_EQ(client_->AlarmDelay(), 779u);
    EXPECT_EQ(client_->Channel()[0].get<12>(), "Yes");
}

// With sets disabled every set answers notWritable, whatever else is wrong
// with it.
TEST_F(SetRequests, SetsDisabledAnswerNotWritableBeforeAnyOtherCheck) {
    show(oneRow());
    client_->SNMPSetsEnable(0);
    ASSERT_TRUE(zr::test::waitUntil(
        [&] { return readWrite().set({{n("300.20.0"), "i", "0"}}).reason() == "notWritable"; }, 20s));
    const std::vector<std::array<std::string, 3>> cases[] = {
        {{n("320.1.2.9"), "s", "ghost"}},       // no row 9
        {{n("320.1.14.9"), "i", "5"}},          // no row, wrong value
        {{n("320.1.99.1"), "i", "1"}},          // no such column
        {{n("330.1.2.9"), "s", "127.0.2.1"}},  // no target row 9
        {{n("330.1.2.1"), "s", "not an address"}},
        {{n("300.20.0"), "i", "99999"}},        // out of range
        {{n("300.4.0"), "i", "9000"}, {n("300.6.0"), "i", "200"}},  // crossed pair
    };
    for (const auto& bindings : cases) {
        SCOPED_TRACE(bindings[0][0]);
        EXPECT_EQ(readWrite().set(bindings).reason(), "notWritable");
    }
    client_->SNMPSetsEnable(1);
    ASSERT_TRUE(zr::test::waitUntil([&] { return readWrite().set({{n("300.20.0"), "i", "0"}}).ok(); },
                                    20s));
}

// A request changes only what it names, even when another client changed
// the service a moment before and the agent has not taken in the news yet:
// the agent is held while a D-Bus client renames a disabled slot (or edits
// another trap address) many times and a manager's set arrives, then let go
// with all those announcements still to work through.
TEST_F(SetRequests, AnotherClientsChangeJustBeforeASetSurvivesIt) {
    static constexpr int kBusWrites = 40;
    const auto records = oneRow();
    show(records);
    const struct {
        std::array<std::string, 3> binding;
        std::function<void()> otherClient;
        std::function<void()> check;
    } cases[] = {
        {{n("320.1.2.1"), "s", "FromSnmp"},
         [] {
             for (int i = 0; i <= kBusWrites; ++i) {
                 client_->editChannels([&](std::vector<Rec>& r) {
                     r[11].get<12>() = i < kBusWrites ? "Bus" + std::to_string(i) : "FromBus";
                 });
             }
         },
         [] {
             const auto now = client_->Channel();
             EXPECT_EQ(now[0].get<12>(), "FromSnmp");
             EXPECT_EQ(now[11].get<12>(), "FromBus");
         }},
        {{n("330.1.2.1"), "s", "127.0.2.10"},
         [] {
             for (int i = 0; i <= kBusWrites; ++i) {
                 client_->SNMPManagerAddress(
                     {"127.0.2.1", "", i < kBusWrites ? "127.0.2." + std::to_string(100 + i) : "127.0.2.33", "", ""});
             }
         },
         [] {
             EXPECT_EQ(client_->SNMPManagerAddress(),
                       (std::vector<std::string>{"127.0.2.10", "", "127.0.2.33", "", ""}));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.binding[0]);
        std::future<ToolResult> set;
        agent_->process().terminate(SIGSTOP);
        {
            Resume resume{agent_->process()};
            c.otherClient();
            set = std::async(std::launch::async, [&] { return readWrite().set({c.binding}); });
            ASSERT_TRUE(zr::test::waitUntil([&] { return udpQueued(agent_->port()) > 0; }, 20s));
        }
        const ToolResult r = set.get();
        ASSERT_TRUE(r.ok()) << r.err;
        c.check();
    }
}

// With the service stopped, a set waits for it at most a few seconds and
// then fails; meanwhile GETs are answered from the agent's copy, and the
// failed set is not carried out when the service runs again.
TEST_F(SetRequests, AStalledServiceHoldsUpNeitherOtherRequestsNorTheAnswer) {
    const std::uint32_t delay = client_->AlarmDelay();
    // snmpInSetRequests: the set requests the agent has received.
    const auto setsSeen = []() -> std::optional<long> {
        const auto vb = readOnly().value("1.3.6.1.2.1.11.17.0");
        if (!vb || vb->type != "Counter32") return std::nullopt;
        return std::stol(vb->value);
    };
    const auto before = setsSeen();
    ASSERT_TRUE(before);
    service_->process().terminate(SIGSTOP);
    Resume resume{service_->process()};

    const auto start = Clock::now();
    auto set = std::async(std::launch::async, [] {
        const auto r = readWrite().set({{n("300.20.0"), "i", "4321"}});
        return std::make_pair(r, Clock::now());
    });
    // A GET that finds the set received is answered while the set still waits.
    std::optional<long> seen;
    Clock::duration getTime{};
    ASSERT_TRUE(zr::test::waitUntil(
        [&] {
            const auto sent = Clock::now();
            seen = setsSeen();
            getTime = Clock::now() - sent;
            return seen && *seen > *before;
        },
        20s));
    EXPECT_EQ(set.wait_for(0s), std::future_status::timeout) << "the GET waited for the set";
    EXPECT_LT(getTime, 2s);  // the agent answers at once; the rest is the tool
    EXPECT_EQ(readOnly().integer(n("300.20.0")), static_cast<long>(delay));

    const auto [result, end] = set.get();
    EXPECT_EQ(result.reason(), "commitFailed") << result.err;
    EXPECT_LT(end - start, 5s);

    // The service is known not to answer now: a manager repeating its set
    // hears commitFailed without the agent waiting a whole call again.
    const auto again = Clock::now();
    const auto repeated = readWrite().set({{n("300.20.0"), "i", "4321"}});
    EXPECT_EQ(repeated.reason(), "commitFailed") << repeated.err;
    EXPECT_LT(Clock::now() - again, 2s);

    service_->process().terminate(SIGCONT);
    // This read comes after everything the agent sent the service while it
    // was stopped, so nothing of the failed set can follow it.
    EXPECT_EQ(client_->AlarmDelay(), delay);
    // Sets are taken again once the agent has heard from the service.
    EXPECT_TRUE(zr::test::waitUntil(
        [&] { return readWrite().set({{n("300.20.0"), "i", "4322"}}).ok(); }, 20s));
    EXPECT_EQ(client_->AlarmDelay(), 4322u);
}

// Sets sent back to back against a stopped service: once the first one's
// call has gone unanswered, the others are refused at once, so a GET sent
// behind them waits for that one call only; the service is written again
// soon after it runs again, and each side of the episode is logged once.
TEST_F(SetRequests, SetsBehindAnUnansweredOneAreRefusedAtOnce) {
    constexpr int kSets = 20;
    const std::uint32_t delay = client_->AlarmDelay();
    const std::vector<std::string> addresses = client_->SNMPManagerAddress();
    const auto records = [](const std::string& part) {
        return occurrences(agent_->output(), part);
    };
    const std::string stalled = "set: com.quorv.Sensor.zr20 does not answer";
    const std::string back = "set: com.quorv.Sensor.zr20 answers again";
    const std::size_t stalledBefore = records(stalled);
    const std::size_t backBefore = records(back);
    service_->process().terminate(SIGSTOP);
    Resume resume{service_->process()};

    // Each one on two handlers (a scalar and the target table).
    std::vector<std::unique_ptr<ToolRun>> sets;
    for (int i = 0; i < kSets; ++i) {
        sets.push_back(
            readWrite().startSet({{n("300.20.0"), "i", std::to_string(5000 + i)},
                                  {n("330.1.2.2"), "s", "127.0.2." + std::to_string(100 + i)}}));
    }
    ASSERT_TRUE(zr::test::waitUntil(
        [&] {
            for (const auto& set : sets) {
                if (!set->sent()) return false;
            }
            return true;
        },
        20s));
    const auto sent = Clock::now();
    const auto description = readOnly().text("1.3.6.1.2.1.1.1.0");
    const auto getTime = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
    RecordProperty("get_after_sets_ms", std::to_string(getTime.count()));
    ASSERT_TRUE(description);
    EXPECT_LT(getTime, 3s) << getTime.count() << " ms";
    int refused = 0;
    for (const auto& set : sets) {
        const ToolResult r = set->result();
        refused += r.reason() == "commitFailed";
    }
    EXPECT_EQ(refused, kSets);
    EXPECT_EQ(records(stalled), stalledBefore + 1) << agent_->output();

    service_->process().terminate(SIGCONT);
    const auto resumed = Clock::now();
    EXPECT_EQ(client_->AlarmDelay(), delay);
    EXPECT_EQ(client_->SNMPManagerAddress(), addresses);
    ASSERT_TRUE(zr::test::waitUntil(
        [&] { return readWrite().set({{n("300.20.0"), "i", "4444"}}).ok(); }, 20s));
    const auto writeTime =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - resumed);
    RecordProperty("write_after_resume_ms", std::to_string(writeTime.count()));
    EXPECT_LT(writeTime, 1s) << writeTime.count() << " ms";
    EXPECT_EQ(client_->AlarmDelay(), 4444u);
    EXPECT_EQ(records(stalled), stalledBefore + 1);
    EXPECT_EQ(records(back), backBefore + 1) << agent_->output();
}

}  // namespace
}  // namespace agt
