// SPDX-License-Identifier: GPL-3.0-or-later
// The owner core on the simulated bus, driven as the tray and the bridge drive it, with a fake
// clock: commands under the minimum interval and the answers their callers get, a hand's
// switching, timed actions, and the attempts to reach a switch that is silent or held by
// another program.
#include "access/held_switch.h"

#include "tests/support/simulated_bus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace pellora {

namespace {

using namespace std::chrono_literals;
using Clock = HeldSwitch::Clock;
using Outcome = HeldSwitch::Outcome;
using Reach = HeldSwitch::Reach;

class HeldSwitchTest : public ::testing::Test {
public: // the cases' tables reach in
    SimulatedBus Bus;
    int Device = Bus.AddSwitch({"serial=KV000001"});
    Clock::time_point Now = Clock::time_point() + 1h;
    std::vector<bool> Sets;                  // confirmed switchings
    std::vector<Clock::time_point> SetTimes; // when each was made
    // The pending steps told, with whether the switch was on when each was told.
    std::vector<std::pair<std::optional<HeldSwitch::PendingStep>, bool>> Steps;
    std::vector<std::pair<Reach, std::string>> Reaches;
    std::vector<Outcome> Answers;
    std::unique_ptr<HeldSwitch> Held;

    void Make(std::chrono::milliseconds interval, SwitchSettings settings = {}) {
        settings.MinimumInterval = interval;
        Held = std::make_unique<HeldSwitch>(
            "KV000001", settings,
            HeldSwitch::Events{
                [this](bool on, bool confirmed) {
                    if (confirmed) {
                        Sets.push_back(on);
                        SetTimes.push_back(Now);
                    }
                },
                [this](Reach reach, const std::string& why) { Reaches.emplace_back(reach, why); },
                [this](const std::optional<HeldSwitch::PendingStep>& step) {
                    Steps.emplace_back(step, IsOn());
                }});
    }

    void HoldWith(std::chrono::milliseconds interval, bool on = false) {
        Bus.Set(Device, {on ? "on=yes" : "on=no"});
        Make(interval);
        ASSERT_TRUE(Held->Hold(Now));
        Bus.Traffic();
    }

    // What the owner answers a caller at once: the state asked for, or nothing when refused.
    std::optional<bool> Command(SwitchCommand command) {
        const HeldSwitch::CommandResult result = Held->Command(
            command, [this](Outcome outcome) { Answers.push_back(outcome); }, Now);
        if (result.Result == Outcome::Failed)
            return std::nullopt;
        return result.Target;
    }

    // The owner's event loop: runs to `until`, waking at each deadline.
    void RunUntil(Clock::time_point until) {
        while (const auto deadline = Held->Deadline()) {
            if (*deadline > until)
                break;
            Now = std::max(Now, *deadline);
            Held->Tick(Now);
        }
        Now = std::max(Now, until);
    }

    bool IsOn() { return Bus.Get(Device, "on") == "yes"; }

    int StateRequests() {
        const std::vector<std::string> requests = Bus.Requests();
        return static_cast<int>(std::count_if(requests.begin(), requests.end(), [](auto& line) {
            return line.find("request=0 ") != std::string::npos;
        }));
    }
};

TEST_F(HeldSwitchTest, CommandsInsideTheIntervalWaitAndTheLatestWins) {
    const struct {
        std::string name;
        std::vector<SwitchCommand> later; // after a first ON, all within the interval
        bool waitingTarget;
    } cases[] = {
        {"OFF waits", {SwitchCommand::Off}, false},
        {"OFF then ON: ON", {SwitchCommand::Off, SwitchCommand::On}, true},
        {"ON then OFF: OFF", {SwitchCommand::On, SwitchCommand::Off}, false},
        {"TOGGLE of the state", {SwitchCommand::Toggle}, false},
        {"TOGGLE turns the waiting one over", {SwitchCommand::Off, SwitchCommand::Toggle}, true},
        {"two TOGGLE", {SwitchCommand::Toggle, SwitchCommand::Toggle}, true},
    };
    for (const auto& c : cases) {
        Sets.clear();
        Answers.clear();
        HoldWith(1000ms);
        ASSERT_EQ(Command(SwitchCommand::On), true) << c.name;
        ASSERT_EQ(Sets, std::vector<bool>{true}) << c.name;
        for (SwitchCommand command : c.later) {
            Now += 100ms;
            Command(command);
        }
        EXPECT_EQ(Sets, std::vector<bool>{true}) << c.name << ": switched within 1 s";
        EXPECT_EQ(Held->Deadline(), Now - 100ms * c.later.size() + 1000ms) << c.name;
        EXPECT_EQ(Answers.size(), c.later.size() - 1) << c.name << ": all but the last superseded";
        RunUntil(Now + 2s);
        EXPECT_EQ(Sets, (std::vector<bool>{true, c.waitingTarget})) << c.name;
        EXPECT_EQ(IsOn(), c.waitingTarget) << c.name;
        EXPECT_EQ(Held->Deadline(), std::nullopt) << c.name;
        std::vector<Outcome> expected(c.later.size() - 1, Outcome::Superseded);
        expected.push_back(Outcome::Done);
        EXPECT_EQ(Answers, expected) << c.name;
        Held->Release();
    }
}

TEST_F(HeldSwitchTest, ACommandAfterTheIntervalIsCarriedOutAtOnce) {
    HoldWith(1000ms);
    Command(SwitchCommand::On);
    Now += 1000ms;
    EXPECT_EQ(Held->Command(SwitchCommand::Off, nullptr, Now).Result, Outcome::Done);
    EXPECT_EQ(Sets, (std::vector<bool>{true, false}));
    EXPECT_EQ(Held->Deadline(), std::nullopt);
}

TEST_F(HeldSwitchTest, ZeroTurnsTheIntervalOff) {
    HoldWith(0ms);
    for (int i = 0; i < 5; ++i)
        Command(SwitchCommand::Toggle);
    EXPECT_EQ(Sets, (std::vector<bool>{true, false, true, false, true}));
    EXPECT_EQ(Held->Deadline(), std::nullopt);
}

TEST_F(HeldSwitchTest, ToggleThatCannotReadTheStateIsRefusedAndSwitchesNothing) {
    HoldWith(1000ms);
    Bus.Set(Device, {"answer=timeout"});
    EXPECT_EQ(Command(SwitchCommand::Toggle), std::nullopt);
    EXPECT_TRUE(Sets.empty());
    EXPECT_FALSE(Held->Answering()) << "a failed read makes the switch silent";
    EXPECT_TRUE(Held->Held()) << "and keeps it held";
    // With a command waiting, its state is turned over: no read is needed.
    Bus.Set(Device, {"answer=ok"});
    RunUntil(Now + 1s); // the probe finds it answering
    ASSERT_TRUE(Held->Answering());
    Command(SwitchCommand::On);
    Command(SwitchCommand::On);
    Bus.Set(Device, {"answer=timeout"});
    Bus.Traffic();
    EXPECT_EQ(Command(SwitchCommand::Toggle), false);
    EXPECT_EQ(StateRequests(), 0);
}

TEST_F(HeldSwitchTest, AClickIsNeverHeldBackAndSupersedesTheWaitingCommand) {
    HoldWith(1000ms);
    Command(SwitchCommand::On);
    Now += 200ms;
    Command(SwitchCommand::Off);
    Now += 200ms;
    EXPECT_TRUE(Held->SetByHand(true, Now)); // at once, the latest word
    EXPECT_EQ(Answers, std::vector<Outcome>{Outcome::Superseded});
    EXPECT_EQ(Held->Deadline(), std::nullopt);
    Now += 200ms;
    Command(SwitchCommand::Off);
    EXPECT_EQ(Held->Deadline(), Now - 200ms + 1000ms) << "the click starts it again";
    RunUntil(Now + 2s);
    EXPECT_EQ(Sets, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(Answers, (std::vector<Outcome>{Outcome::Superseded, Outcome::Done}));
}

TEST_F(HeldSwitchTest, AWaitingCommandIsAnsweredWithWhatBecameOfIt) {
    const struct {
        std::string name;
        // What happens to the switch while an OFF waits.
        std::function<void(HeldSwitchTest&)> meanwhile;
        Outcome outcome;
        bool on; // afterwards
    } cases[] = {
        {"carried out", [](HeldSwitchTest&) {}, Outcome::Done, false},
        {"the switch stops answering",
         [](HeldSwitchTest& t) { t.Bus.Set(t.Device, {"answer=timeout"}); }, Outcome::Failed, true},
        {"unplugged",
         [](HeldSwitchTest& t) {
             t.Bus.Set(t.Device, {"plugged=no"});
             t.Held->FollowDeviceChange(t.Now);
         },
         Outcome::Lost, true},
        {"lent", [](HeldSwitchTest& t) { t.Held->Lend(); }, Outcome::Lost, true},
        {"released", [](HeldSwitchTest& t) { t.Held->Release(); }, Outcome::Lost, true},
    };
    for (const auto& c : cases) {
        Answers.clear();
        Bus.Set(Device, {"answer=ok", "plugged=yes"});
        Bus.Plug(Device);
        HoldWith(1000ms);
        Command(SwitchCommand::On);
        Command(SwitchCommand::Off);
        c.meanwhile(*this);
        RunUntil(Now + 5s);
        EXPECT_EQ(Answers, std::vector<Outcome>{c.outcome}) << c.name;
        EXPECT_EQ(IsOn(), c.on) << c.name << ": nothing from the past is carried out";
        Held.reset();
    }
}

TEST_F(HeldSwitchTest, AFloodOf2000TogglesIn2SecondsSwitchesAtMost3Times) {
    for (const bool startsOn : {false, true})
        for (const int count : {2000, 1999}) {
            Sets.clear();
            HoldWith(1000ms, startsOn);
            const Clock::time_point start = Now;
            for (int i = 0; i < count; ++i) {
                RunUntil(start + 1ms * i);
                Command(SwitchCommand::Toggle);
            }
            RunUntil(start + 10s);
            EXPECT_LE(Sets.size(), 3u) << count << (startsOn ? " from on" : " from off");
            // An even number of toggles leaves the switch as it was, an odd one turns it over.
            EXPECT_EQ(IsOn(), startsOn != (count % 2 == 1)) << count;
            Held.reset();
        }
}

// Presence is the bus's word, not a read's: at other devices' events a held switch whose
// requests fail stays held, gets no end state now and no start state later; a request that
// failed makes it silent, and it is probed until it answers.
TEST_F(HeldSwitchTest, AHeldSwitchWhoseReadsFailAtADeviceEventKeepsItsState) {
    Bus.Set(Device, {"on=yes"});
    Make(1000ms, {PresetState::On, PresetState::Off, {}});
    ASSERT_TRUE(Held->Hold(Now));
    Bus.Set(Device, {"answer=timeout"});
    Bus.AddDevice(); // another device's event
    Bus.Traffic();
    for (int event = 0; event < 3; ++event)
        Held->FollowDeviceChange(Now += 1s);
    EXPECT_TRUE(Held->Answering()) << "an answering switch on the bus gets no request";
    EXPECT_TRUE(Bus.Requests().empty());
    EXPECT_EQ(Held->State(Now), std::nullopt);
    for (int event = 0; event < 3; ++event)
        Held->FollowDeviceChange(Now += 1s);
    EXPECT_TRUE(Held->Held());
    EXPECT_FALSE(Held->Answering());
    Bus.Set(Device, {"answer=ok"});
    Held->FollowDeviceChange(Now += 1s);
    EXPECT_TRUE(Held->Answering());
    for (const std::string& request : Bus.Requests())
        EXPECT_NE(request.find("request=0 "), std::string::npos)
            << "only state requests, no end or start state: " << request;
    EXPECT_TRUE(IsOn());
    EXPECT_EQ(Reaches.back().first, Reach::AnswersAgain);
    // Unplugged, it is let go.
    Bus.Set(Device, {"plugged=no"});
    Held->FollowDeviceChange(Now += 1s);
    EXPECT_FALSE(Held->Held());
    EXPECT_EQ(Reaches.back(), std::make_pair(Reach::LetGo, std::string("unplugged")));
}

// A hub's power cycle or a firmware hang: the probes go on, less often, for as long as it takes.
TEST_F(HeldSwitchTest, ASwitchSilentForAMinuteIsStillProbedAndAnswersAgain) {
    HoldWith(1000ms, true);
    Bus.Set(Device, {"answer=timeout"});
    EXPECT_EQ(Held->State(Now), std::nullopt);
    ASSERT_FALSE(Held->Answering());
    const Clock::time_point silentSince = Now;
    std::vector<Clock::time_point> probes;
    while (Now < silentSince + 60s) {
        ASSERT_TRUE(Held->Deadline())
            << "no more probes after " << (Now - silentSince) / 1s << " s";
        RunUntil(*Held->Deadline());
        probes.push_back(Now);
    }
    for (size_t i = 1; i < probes.size(); ++i)
        EXPECT_LE(probes[i] - probes[i - 1], 30s) << "probe " << i;
    Bus.Set(Device, {"answer=ok"});
    RunUntil(Now + 30s);
    EXPECT_TRUE(Held->Answering());
    EXPECT_EQ(Held->State(Now), true);
    EXPECT_EQ(Held->Deadline(), std::nullopt) << "no probes once it answers";
}

// Another program holds the switch (the tray that lent it, ended with the loan open): the
// claim is tried again, backing off to 30 s, and the reason given stays the true one.
TEST_F(HeldSwitchTest, AClaimRetryGoesOnWhileAnotherProgramHoldsTheSwitch) {
    Bus.Set(Device, {"claim=busy"});
    Make(1000ms, {PresetState::On, PresetState::Off, {}});
    EXPECT_FALSE(Held->Hold(Now));
    RunUntil(Now + 3min);
    ASSERT_TRUE(Held->Deadline()) << "the retries stopped";
    EXPECT_LE(*Held->Deadline() - Now, 30s);
    EXPECT_EQ(Reaches, (std::vector<std::pair<Reach, std::string>>{
                           {Reach::NotHeld, "held by another program"}}))
        << "told once, with the true reason";
    Bus.Set(Device, {"claim=ok"});
    RunUntil(Now + 30s);
    EXPECT_TRUE(Held->Answering());
    EXPECT_TRUE(IsOn()) << "the start state";
    EXPECT_EQ(Held->Deadline(), std::nullopt);
    // Not on the bus: back with a device event, not by time.
    Bus.Set(Device, {"plugged=no"});
    Held->FollowDeviceChange(Now);
    Held->FollowDeviceChange(Now);
    EXPECT_EQ(Held->Deadline(), std::nullopt);
}

// Timed actions.

using TimedAction = HeldSwitch::TimedAction;

} // namespace

// Found by argument-dependent lookup, from within std::optional's comparison too.
bool operator==(const HeldSwitch::PendingStep& a, const HeldSwitch::PendingStep& b) {
    return a.On == b.On && a.Due == b.Due;
}

namespace {

class TimedActionTest : public HeldSwitchTest {
public:
    HeldSwitch::TimedResult Start(TimedAction action, std::chrono::milliseconds time) {
        return Held->StartTimed(
            action, time, [this](Outcome outcome) { Answers.push_back(outcome); }, Now);
    }
    // The last step told: what the owner's record holds now.
    std::optional<HeldSwitch::PendingStep> Recorded() const {
        return Steps.empty() ? std::nullopt : Steps.back().first;
    }
};

TEST_F(TimedActionTest, ACycleEndsOnAndATimedOnEndsOffAfterTheirTime) {
    const struct {
        std::string name;
        TimedAction action;
        bool startsOn;
        bool first; // the switching made at once; the second one is its opposite
    } cases[] = {
        {"cycle of a switch that is on", TimedAction::Cycle, true, false},
        {"cycle of a switch that is off", TimedAction::Cycle, false, false},
        {"timed on of a switch that is off", TimedAction::OnFor, false, true},
        {"timed on of a switch that is on", TimedAction::OnFor, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sets.clear();
        SetTimes.clear();
        Steps.clear();
        Answers.clear();
        HoldWith(1000ms, c.startsOn);
        const Clock::time_point start = Now;
        const HeldSwitch::TimedResult result = Start(c.action, 5000ms);
        EXPECT_EQ(result.Result, Outcome::Waiting);
        EXPECT_EQ(result.Time, 5000ms);
        EXPECT_FALSE(result.Raised);
        EXPECT_EQ(IsOn(), c.first);
        ASSERT_EQ(Steps.size(), 1u);
        EXPECT_EQ(Steps[0].first, (HeldSwitch::PendingStep{!c.first, start + 5s}));
        EXPECT_EQ(Steps[0].second, c.startsOn) << "recorded before the first switching";
        EXPECT_EQ(Held->Deadline(), start + 5s);
        RunUntil(start + 4999ms);
        EXPECT_EQ(IsOn(), c.first);
        EXPECT_TRUE(Answers.empty()) << "answered only when finished";
        RunUntil(start + 10s);
        EXPECT_EQ(IsOn(), !c.first);
        EXPECT_EQ(Sets, (std::vector<bool>{c.first, !c.first}));
        EXPECT_EQ(SetTimes, (std::vector<Clock::time_point>{start, start + 5s}));
        EXPECT_EQ(Answers, std::vector<Outcome>{Outcome::Done});
        EXPECT_EQ(Recorded(), std::nullopt) << "the record is cleared once it is done";
        EXPECT_EQ(Held->Deadline(), std::nullopt);
        Held->Release();
    }
}

// Both switchings keep the minimum interval: the first waits for the end of the one before,
// and a time shorter than the interval is raised to it, which the answer says.
TEST_F(TimedActionTest, ACycleIsTwoSwitchingsUnderTheMinimumInterval) {
    HoldWith(3000ms, true);
    Command(SwitchCommand::On);
    const Clock::time_point lastSwitching = Now;
    Now += 500ms;
    const HeldSwitch::TimedResult result = Start(TimedAction::Cycle, 1000ms);
    EXPECT_EQ(result.Result, Outcome::Waiting);
    EXPECT_EQ(result.Time, 3000ms);
    EXPECT_TRUE(result.Raised);
    EXPECT_TRUE(IsOn()) << "the off waits for the interval";
    EXPECT_TRUE(Steps.empty()) << "nothing recorded before a switching is near";
    RunUntil(Now + 10s);
    EXPECT_EQ(Sets, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(SetTimes, (std::vector<Clock::time_point>{lastSwitching, lastSwitching + 3s,
                                                        lastSwitching + 6s}));
    ASSERT_EQ(Steps.size(), 2u);
    EXPECT_EQ(Steps[0].first, (HeldSwitch::PendingStep{true, lastSwitching + 6s}));
    EXPECT_TRUE(Steps[0].second) << "recorded before the off";
    EXPECT_EQ(Answers, std::vector<Outcome>{Outcome::Done});
}

TEST_F(TimedActionTest, ALaterCommandCancelsThePendingStep) {
    const struct {
        std::string name;
        std::function<void(TimedActionTest&)> later;
        std::vector<bool> sets; // after the cycle's off
        size_t answers;         // the later one's own, beside the cycle's Superseded
    } cases[] = {
        {"a command for the same state",
         [](TimedActionTest& t) { t.Command(SwitchCommand::Off); },
         {false, false},
         0},
        {"a command for on",
         [](TimedActionTest& t) { t.Command(SwitchCommand::On); },
         {false, true},
         0},
        {"a toggle",
         [](TimedActionTest& t) { t.Command(SwitchCommand::Toggle); },
         {false, true},
         0},
        {"a click", [](TimedActionTest& t) { t.Held->SetByHand(false, t.Now); }, {false, false}, 0},
        {"a timed on",
         [](TimedActionTest& t) { t.Start(TimedAction::OnFor, 2000ms); },
         {false, true, false},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sets.clear();
        Steps.clear();
        Answers.clear();
        HoldWith(1000ms, true);
        Start(TimedAction::Cycle, 5000ms);
        Now += 2s;
        c.later(*this);
        EXPECT_EQ(Answers.front(), Outcome::Superseded);
        RunUntil(Now + 1min);
        EXPECT_EQ(Sets, c.sets);
        EXPECT_EQ(Answers.size(), 1 + c.answers);
        EXPECT_EQ(Recorded(), std::nullopt);
        Held->Release();
    }
    // Superseded before its first switching, it makes none.
    Sets.clear();
    Answers.clear();
    HoldWith(1000ms, true);
    Command(SwitchCommand::On);
    Start(TimedAction::Cycle, 5000ms);
    Command(SwitchCommand::On);
    RunUntil(Now + 1min);
    EXPECT_EQ(Sets, (std::vector<bool>{true, true}));
    EXPECT_EQ(Answers, (std::vector<Outcome>{Outcome::Superseded, Outcome::Done}));
}

TEST_F(TimedActionTest, WhereTheSwitchGoesMidCycle) {
    const struct {
        std::string name;
        PresetState endState;
        std::function<void(TimedActionTest&)> meanwhile;
        Outcome outcome;
        bool on; // afterwards
    } cases[] = {
        {"released: the on is made before the owner lets go", PresetState::Unchanged,
         [](TimedActionTest& t) { t.Held->Release(); }, Outcome::Done, true},
        {"released with an end state: it takes the on's place", PresetState::Off,
         [](TimedActionTest& t) { t.Held->Release(); }, Outcome::Superseded, false},
        {"lent: the on is made first", PresetState::Off, [](TimedActionTest& t) { t.Held->Lend(); },
         Outcome::Done, true},
        {"unplugged", PresetState::Unchanged,
         [](TimedActionTest& t) {
             t.Bus.Set(t.Device, {"plugged=no"});
             t.Held->FollowDeviceChange(t.Now);
         },
         Outcome::Lost, false},
        {"silent when the on is due", PresetState::Unchanged,
         [](TimedActionTest& t) { t.Bus.Set(t.Device, {"answer=timeout"}); }, Outcome::Failed,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Steps.clear();
        Answers.clear();
        Bus.Set(Device, {"answer=ok", "plugged=yes", "on=yes"});
        Bus.Plug(Device);
        Make(1000ms, {PresetState::Unchanged, c.endState, {}});
        ASSERT_TRUE(Held->Hold(Now));
        Start(TimedAction::Cycle, 5000ms);
        Now += 2s;
        c.meanwhile(*this);
        RunUntil(Now + 1min);
        EXPECT_EQ(Answers, std::vector<Outcome>{c.outcome});
        EXPECT_EQ(IsOn(), c.on);
        EXPECT_EQ(Recorded(), std::nullopt);
        Held.reset();
    }
}

TEST_F(TimedActionTest, AFirstSwitchingThatFailsStartsNothing) {
    HoldWith(1000ms, true);
    Bus.Set(Device, {"answer=timeout"});
    EXPECT_EQ(Start(TimedAction::Cycle, 5000ms).Result, Outcome::Failed);
    EXPECT_TRUE(Answers.empty()) << "told at once, not later";
    EXPECT_EQ(Recorded(), std::nullopt);
    Bus.Set(Device, {"answer=ok"});
    RunUntil(Now + 1min);
    EXPECT_TRUE(Sets.empty());
    EXPECT_TRUE(IsOn());
}

// The owner was killed mid-action: its next run takes over the recorded step, made at its
// time, or at once when that has passed.
TEST_F(TimedActionTest, ARecordedStepIsFinishedByTheNextRun) {
    const struct {
        std::string name;
        TimedAction action;
        std::chrono::milliseconds restartAfter;
        std::chrono::milliseconds madeAfter; // from the restart
    } cases[] = {
        {"cycle, restarted within the off time", TimedAction::Cycle, 2000ms, 3000ms},
        {"cycle, restarted after it", TimedAction::Cycle, 9000ms, 0ms},
        {"timed on, restarted after its time", TimedAction::OnFor, 9000ms, 0ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Steps.clear();
        HoldWith(1000ms, c.action == TimedAction::Cycle);
        Start(TimedAction::Cycle == c.action ? TimedAction::Cycle : TimedAction::OnFor, 5000ms);
        const std::optional<HeldSwitch::PendingStep> recorded = Recorded();
        ASSERT_TRUE(recorded);
        Held.reset(); // killed: no end state, no answer
        const bool afterFirst = IsOn();
        Now += c.restartAfter;
        Make(1000ms);
        ASSERT_TRUE(Held->Hold(Now));
        Sets.clear();
        SetTimes.clear();
        const Clock::time_point restart = Now;
        EXPECT_TRUE(Held->ResumeStep(*recorded, Now));
        RunUntil(Now + 1min);
        EXPECT_EQ(Sets, std::vector<bool>{!afterFirst});
        EXPECT_EQ(SetTimes, std::vector<Clock::time_point>{restart + c.madeAfter});
        EXPECT_EQ(Recorded(), std::nullopt);
        Held.reset();
    }
    Make(1000ms);
    EXPECT_FALSE(Held->ResumeStep({true, Now}, Now)) << "not held: nothing to finish";
    EXPECT_EQ(Held->Deadline(), std::nullopt);
}

} // namespace

} // namespace pellora
