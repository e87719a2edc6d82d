// SPDX-License-Identifier: GPL-3.0-or-later
// The bridge's handling of what arrives, without a broker: messages go in as the broker link
// hands them over, what the bridge publishes is recorded, and the switches are on the
// simulated bus, whose record shows every request. Time is the test's: waiting commands are
// carried out when the test's clock reaches their deadline.
#include "mqtt/bridge.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/simulated_bus.h"

#include <gtest/gtest.h>
#include <usb.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace pellora {

namespace {

using namespace std::chrono_literals;
using Clock = Bridge::Clock;

struct Published {
    std::string Topic;
    std::string Payload;
    bool Retained;
};

class RecordingSink : public MessageSink {
public:
    std::vector<Published> Messages;
    void Publish(const std::string& topic, const std::string& payload, bool retain) override {
        Messages.push_back({topic, payload, retain});
    }
    // The payloads published on the topic since the last call.
    std::vector<std::string> Take(const std::string& topic) {
        std::vector<std::string> payloads;
        for (const Published& message : Messages)
            if (message.Topic == topic)
                payloads.push_back(message.Payload);
        Messages.clear();
        return payloads;
    }
};

const std::string Lamp = "KV000001";
const std::string StateTopic = "pellora/node1/KV000001/state";
const std::string CommandTopic = "pellora/node1/KV000001/set";
const std::string AvailableTopic = "pellora/node1/KV000001/available";

class BridgeCommands : public ::testing::Test {
protected:
    void SetUp() override {
        usb_init();
        Config.Node = "node1";
    }
    void TearDown() override {
        if (Served)
            Served->Stop();
    }

    // A switch on the bus that the bridge serves.
    int AddSwitch(const std::string& serialNumber, std::initializer_list<std::string> fields = {}) {
        const int device = Bus.AddSwitch({"serial=" + serialNumber});
        if (fields.size() > 0)
            Bus.Set(device, fields);
        Bus.Install(serialNumber);
        return device;
    }

    void Start() {
        Served = std::make_unique<Bridge>(Config, Sink, Steps, [this] { return Now; });
        Served->Start();
        Served->Connected();
        Bus.Traffic();
        Sink.Messages.clear();
    }

    void Command(const std::string& payload, const std::string& topic = CommandTopic) {
        Served->HandleMessage(topic, payload, false);
    }

    // Lets the test's clock run to `until`, waking the bridge when it asks to be woken.
    void RunUntil(Clock::time_point until) {
        for (;;) {
            const std::optional<Clock::time_point> deadline = Served->Deadline();
            if (!deadline || *deadline > until)
                break;
            Now = std::max(Now, *deadline);
            Served->Tick();
        }
        Now = until;
    }

    std::vector<std::string> SetStateRequests() {
        std::vector<std::string> sets;
        for (const std::string& line : Bus.Traffic())
            if (line.find(" request=1 ") != std::string::npos)
                sets.push_back(line);
        return sets;
    }

    SimulatedBus Bus;
    RecordingSink Sink;
    BridgeConfig Config;
    Clock::time_point Now = Clock::time_point() + 1h;
    ScratchFolder Runtime;
    PendingStepRecord Steps{Runtime.Path(), "bridge"};
    std::unique_ptr<Bridge> Served;
};

TEST_F(BridgeCommands, OnOffAndToggleMakeExactlyTheseRequestsAndPublishTheStateRead) {
    const struct {
        bool before;
        std::string payload;
        std::vector<std::pair<int, int>> requests; // (request, value)
        std::string published;
    } cases[] = {
        {false, "ON", {{1, 1}, {0, 0}}, "ON"},
        {true, "OFF", {{1, 0}, {0, 0}}, "OFF"},
        {true, "ON", {{1, 1}, {0, 0}}, "ON"},
        {false, "TOGGLE", {{0, 0}, {1, 1}, {0, 0}}, "ON"},
        {true, "TOGGLE", {{0, 0}, {1, 0}, {0, 0}}, "OFF"},
    };
    const int lamp = AddSwitch(Lamp);
    Config.MinimumInterval = 0;
    Start();
    for (const auto& c : cases) {
        Bus.Set(lamp, {c.before ? "on=yes" : "on=no"});
        Bus.Traffic();
        Command(c.payload);
        std::vector<std::string> expected;
        for (const auto& [request, value] : c.requests)
            expected.push_back(RequestIn(lamp, request, value));
        EXPECT_EQ(Bus.Requests(), expected) << c.payload << " from " << c.before;
        EXPECT_EQ(Sink.Take(StateTopic), std::vector<std::string>{c.published}) << c.payload;
        EXPECT_EQ(Bus.Get(lamp, "on"), c.published == "ON" ? "yes" : "no");
    }
}

TEST_F(BridgeCommands, ASwitchThatDoesNotAnswerIsNeverSwitchedBlindly) {
    const struct {
        std::string serialNumber;
        std::string payload;
        bool setAttempted; // TOGGLE cannot know what to set
    } cases[] = {
        {"KV000001", "TOGGLE", false}, {"KV000002", "ON", true}, {"KV000003", "OFF", true}};
    std::vector<int> devices;
    for (const auto& c : cases)
        devices.push_back(AddSwitch(c.serialNumber, {"on=yes"}));
    Start();
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].payload);
        Bus.Set(devices[i], {"answer=timeout"});
        Command(cases[i].payload, "pellora/node1/" + cases[i].serialNumber + "/set");
        EXPECT_EQ(SetStateRequests().size(), cases[i].setAttempted ? 1u : 0u);
        // Nothing the switch did not confirm is published.
        EXPECT_TRUE(Sink.Take("pellora/node1/" + cases[i].serialNumber + "/state").empty());
        Bus.Set(devices[i], {"answer=ok"});
        EXPECT_EQ(Bus.Get(devices[i], "on"), "yes");
    }
}

TEST_F(BridgeCommands, UnknownUnavailableAndMalformedCommandsChangeNothing) {
    const int lamp = AddSwitch(Lamp);
    const int busy = AddSwitch("KV000003", {"claim=busy"});
    Start();
    const std::pair<std::string, std::string> ignored[] = {
        {"pellora/node1/KV999999/set", "ON"},   // not on this machine
        {"pellora/node1/KV000003/set", "ON"},   // cannot be held
        {"pellora/node1/KV00000_31/set", "ON"}, // not the exact escape of a serial number
        {"pellora/node2/KV000001/set", "ON"},   // another node's
        {CommandTopic, "on"},
        {CommandTopic, "TOGGLE "},
        {CommandTopic, std::string("O\0N", 3)},
        {CommandTopic, "{\"cycle\":5"},
        {CommandTopic, "{\"cycle\":0}"},
        {CommandTopic, "{\"state\":\"ON\",\"on_time\":86401}"},
        {CommandTopic, "press"},
    };
    for (const auto& [topic, payload] : ignored)
        Command(payload, topic);
    Served->HandleMessage(CommandTopic, "ON", true); // retained: an old command
    Served->HandleMessage(CommandTopic, "{\"cycle\":5}", true);
    Served->HandleMessage(CommandTopic, "PRESS", true);
    EXPECT_TRUE(Bus.Requests().empty());
    EXPECT_TRUE(Sink.Messages.empty());
    EXPECT_EQ(Bus.Get(lamp, "on"), "no");
    EXPECT_EQ(Bus.Get(busy, "on"), "no");
}

TEST_F(BridgeCommands, CommandsWithinTheMinimumIntervalWaitAndTheLatestIsCarriedOut) {
    const struct {
        std::string name;
        std::vector<std::string> later; // 100 ms apart, after an ON carried out at once
        std::string final;
    } cases[] = {
        {"OFF", {"OFF"}, "OFF"},
        {"OFF, ON: the latest wins", {"OFF", "ON"}, "ON"},
        {"TOGGLE turns the waiting OFF over", {"OFF", "TOGGLE"}, "ON"},
        {"TOGGLE of the confirmed ON", {"TOGGLE"}, "OFF"},
        {"three TOGGLE", {"TOGGLE", "TOGGLE", "TOGGLE"}, "OFF"},
    };
    const int lamp = AddSwitch(Lamp);
    Config.MinimumInterval = 1000;
    Start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bus.Set(lamp, {"on=no"});
        RunUntil(Now + 5s);
        Command("ON");
        EXPECT_EQ(SetStateRequests(), std::vector<std::string>{RequestIn(lamp, 1, 1)});
        EXPECT_EQ(Sink.Take(StateTopic), std::vector<std::string>{"ON"});
        const Clock::time_point switched = Now;
        for (const std::string& payload : c.later) {
            Now += 100ms;
            Command(payload);
        }
        EXPECT_TRUE(SetStateRequests().empty()) << "switched within the interval";
        EXPECT_TRUE(Sink.Take(StateTopic).empty()) << "published a state not yet confirmed";
        EXPECT_EQ(Served->Deadline(), switched + 1s);
        RunUntil(switched + 999ms);
        EXPECT_TRUE(SetStateRequests().empty());
        RunUntil(switched + 1s);
        EXPECT_EQ(SetStateRequests(),
                  std::vector<std::string>{RequestIn(lamp, 1, c.final == "ON")});
        EXPECT_EQ(Sink.Take(StateTopic), std::vector<std::string>{c.final});
        EXPECT_EQ(Served->Deadline(), std::nullopt);
    }
}

TEST_F(BridgeCommands, AFloodOf2000TogglesIn2SecondsSwitchesAtMost3Times) {
    const struct {
        std::string serialNumber;
        int count;
        // The flood leaves the switch as it was after an even number, turned over after an
        // odd one; that is also the last state published.
        std::string implied;
    } cases[] = {{"KV000001", 2000, "OFF"}, {"KV000002", 2001, "ON"}};
    std::vector<int> devices;
    for (const auto& c : cases)
        devices.push_back(AddSwitch(c.serialNumber));
    Start();
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].count);
        const Clock::time_point start = Now;
        // Spread evenly over 2 s.
        for (int toggle = 0; toggle < cases[i].count; ++toggle) {
            RunUntil(start + 2000ms * toggle / cases[i].count);
            Command("TOGGLE", "pellora/node1/" + cases[i].serialNumber + "/set");
        }
        RunUntil(start + 5s);
        EXPECT_LE(SetStateRequests().size(), 3u);
        EXPECT_EQ(Bus.Get(devices[i], "on"), cases[i].implied == "ON" ? "yes" : "no");
        EXPECT_EQ(Sink.Take("pellora/node1/" + cases[i].serialNumber + "/state").back(),
                  cases[i].implied);
    }
}

TEST_F(BridgeCommands, TheIntervalIsSetPerSwitchAndZeroTurnsItOff) {
    const int lamp = AddSwitch(Lamp);
    const int fan = AddSwitch("KV000002");
    Config.MinimumInterval = 0;
    Config.MinimumIntervals["KV000002"] = 5000;
    Start();
    for (int i = 0; i < 4; ++i) {
        Command("TOGGLE");
        Command("TOGGLE", "pellora/node1/KV000002/set");
    }
    const std::vector<std::string> sets = SetStateRequests();
    const auto setsOf = [&sets](int device) {
        return std::count_if(sets.begin(), sets.end(), [device](const std::string& line) {
            return line == RequestIn(device, 1, 0) || line == RequestIn(device, 1, 1);
        });
    };
    EXPECT_EQ(setsOf(lamp), 4);
    EXPECT_EQ(setsOf(fan), 1);
    EXPECT_EQ(Served->Deadline(), Now + 5000ms);
}

TEST_F(BridgeCommands, ACommandWaitingForASwitchThatIsLostIsNeverCarriedOut) {
    const int lamp = AddSwitch(Lamp);
    Start();
    Command("ON");
    Command("OFF");
    Bus.Set(lamp, {"plugged=no"});
    Served->DeviceChanged();
    Bus.Plug(lamp);
    Served->DeviceChanged();
    Bus.Traffic();
    RunUntil(Now + 5s);
    EXPECT_TRUE(SetStateRequests().empty());
    EXPECT_EQ(Bus.Get(lamp, "on"), "yes");
}

// A switch that stopped answering stays offline across reconnections of the broker (never
// online for a moment), is probed on, and comes back with its state once it answers.
TEST_F(BridgeCommands, ASilentSwitchIsPublishedOnlyOfflineAfterAReconnect) {
    const int lamp = AddSwitch(Lamp, {"on=yes"});
    Start();
    Bus.Set(lamp, {"answer=timeout"});
    Command("OFF");
    ASSERT_EQ(Sink.Take(AvailableTopic), std::vector<std::string>{"offline"});
    for (int reconnection = 0; reconnection < 3; ++reconnection) {
        RunUntil(Now + 20s);
        Served->Connected();
        EXPECT_EQ(Sink.Take(AvailableTopic), std::vector<std::string>{"offline"}) << reconnection;
    }
    Bus.Set(lamp, {"answer=ok"});
    Bus.Traffic();
    RunUntil(Now + 30s);
    const std::vector<std::string> requests = Bus.Requests();
    EXPECT_EQ(requests, std::vector<std::string>{RequestIn(lamp, 0)}) << "one probe";
    EXPECT_EQ(Sink.Take(AvailableTopic), std::vector<std::string>{"online"});
    Served->Connected();
    EXPECT_EQ(Sink.Take(StateTopic), std::vector<std::string>{"ON"});
}

// Presence is the bus's word: another device's events while a held switch's requests fail
// neither let it go nor give it its end state, and no start state follows.
TEST_F(BridgeCommands, AHeldSwitchWhoseReadsFailIsKeptAtAnotherDevicesEvent) {
    const int lamp = AddSwitch(Lamp, {"on=yes"});
    Config.Switches[Lamp] = {PresetState::On, PresetState::Off};
    Start();
    Bus.Set(lamp, {"answer=timeout"});
    const int other = AddSwitch("KV000002");
    for (int event = 0; event < 3; ++event) {
        Served->DeviceChanged();
        Now += 1s;
    }
    Bus.Set(other, {"plugged=no"});
    Served->DeviceChanged();
    for (const std::string& request : Bus.Requests())
        EXPECT_EQ(request.find("dev=" + std::to_string(lamp) + " "), std::string::npos)
            << "a request to the lamp: " << request;
    EXPECT_TRUE(Sink.Take(AvailableTopic).empty()) << "published unavailable";
    Bus.Set(lamp, {"answer=ok"});
    EXPECT_EQ(Bus.Get(lamp, "on"), "yes");
    EXPECT_NE(Bus.Get(lamp, "holder"), "");
    // Unplugged, it is let go.
    Bus.Set(lamp, {"plugged=no"});
    Served->DeviceChanged();
    EXPECT_EQ(Sink.Take(AvailableTopic), std::vector<std::string>{"offline"});
}

TEST_F(BridgeCommands, AnOversizedMessageIsDroppedAndLoggedByItsTopicsShape) {
    AddSwitch(Lamp);
    Start();
    const std::string unserved = "homeassistant/switch/pellora_KV000009/config";
    // A config of ours for a switch no longer served would be deleted, were it read.
    const std::string config = "{\"state_topic\":\"pellora/node1/KV000009/state\"," +
                               std::string(LongestMessage, ' ') + "}";
    ::testing::internal::CaptureStderr();
    Served->HandleMessage(unserved, config, true);
    Command(std::string(LongestMessage + 1, 'N'));
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Sink.Messages.empty());
    EXPECT_TRUE(Bus.Requests().empty());
    EXPECT_NE(log.find("dropped a message of " + std::to_string(config.size()) +
                       " bytes on homeassistant/switch/+/config"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("bytes on pellora/node1/+/set"), std::string::npos) << log;
    EXPECT_EQ(log.find("KV000009"), std::string::npos) << "the topic itself is not logged";
}

// A power cycle (JSON or the button's PRESS with the switch's own off time) and a timed on: two
// switchings under the minimum interval, each state published as the switch confirmed it.
TEST_F(BridgeCommands, TimedActionsSwitchTwiceAndPublishEachConfirmedState) {
    const struct {
        std::string payload;
        bool before;
        std::chrono::milliseconds time; // between the two switchings
        std::vector<std::string> published;
    } cases[] = {
        {R"({"cycle":3})", true, 3s, {"OFF", "ON"}},
        {R"({"cycle":3})", false, 3s, {"OFF", "ON"}},
        {"PRESS", true, 7s, {"OFF", "ON"}},
        {R"({"state":"ON","on_time":2})", false, 2s, {"ON", "OFF"}},
        // Shorter than the switch's interval, the time is raised to it.
        {R"({"state":"ON","on_time":1})", false, 1500ms, {"ON", "OFF"}},
    };
    const int lamp = AddSwitch(Lamp);
    Config.MinimumInterval = 1500;
    Config.CycleOffTimes[Lamp] = 7s;
    Start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        RunUntil(Now + 1min); // the interval of the case before has passed
        Bus.Set(lamp, {c.before ? "on=yes" : "on=no"});
        Bus.Traffic();
        Command(c.payload);
        const bool first = c.published.front() == "ON";
        EXPECT_EQ(SetStateRequests(), std::vector<std::string>{RequestIn(lamp, 1, first)});
        RunUntil(Now + c.time - 1ms);
        EXPECT_TRUE(SetStateRequests().empty()) << "the second switching came early";
        RunUntil(Now + 1ms);
        EXPECT_EQ(SetStateRequests(), std::vector<std::string>{RequestIn(lamp, 1, !first)});
        EXPECT_EQ(Sink.Take(StateTopic), c.published);
        EXPECT_EQ(Bus.Get(lamp, "on"), first ? "no" : "yes");
    }
}

// The bridge stopped during the off time makes the on before it lets go; killed, its next run
// makes it from the record.
TEST_F(BridgeCommands, ACycleEndsOnWhenTheBridgeStopsOrIsKilledMidCycle) {
    const int lamp = AddSwitch(Lamp, {"on=yes"});
    Start();
    Command(R"({"cycle":60})");
    RunUntil(Now + 10s);
    ASSERT_EQ(Bus.Get(lamp, "on"), "no");
    Served->Stop();
    Served.reset();
    EXPECT_EQ(Bus.Get(lamp, "on"), "yes") << "stopped, the bridge made the on";
    EXPECT_FALSE(ReadBytes(Steps.Path())) << "nothing left to finish";

    Start();
    Command(R"({"cycle":60})");
    ASSERT_TRUE(ReadBytes(Steps.Path())) << "recorded before the off";
    Served.reset(); // killed: no end state, no step
    ASSERT_EQ(Bus.Get(lamp, "on"), "no");
    Start(); // the record's due time is in a minute of the real clock
    EXPECT_EQ(Bus.Get(lamp, "on"), "no");
    ASSERT_GT(Served->Deadline().value_or(Now), Now);
    RunUntil(Now + 61s);
    EXPECT_EQ(Bus.Get(lamp, "on"), "yes") << "the next run finished the cycle";
    EXPECT_FALSE(ReadBytes(Steps.Path()));
}

} // namespace

} // namespace pellora
