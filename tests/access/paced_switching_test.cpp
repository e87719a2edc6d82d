// SPDX-License-Identifier: GPL-3.0-or-later
// The minimum interval between switchings, driven as the tray and the bridge drive it: a
// command, the deadline it leaves, and the waiting command carried out when it is due.
#include "access/paced_switching.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellora {

namespace {

using namespace std::chrono_literals;
using Clock = PacedSwitching::Clock;

// A switch behind a PacedSwitching, as its holder drives it: every state set is recorded.
class PacedSwitch {
public:
    explicit PacedSwitch(std::chrono::milliseconds interval, bool on = false)
        : Pace(interval), On(on) {}

    Clock::time_point Now = Clock::time_point() + 1h;
    PacedSwitching Pace;
    bool On;
    bool Answers = true;
    std::vector<bool> Sets;
    int Reads = 0;

    // What the holder answers the caller: the state wanted, or nothing when it was refused.
    std::optional<bool> Command(SwitchCommand command) {
        const auto decision = Pace.Command(
            command,
            [this]() -> std::optional<bool> {
                ++Reads;
                return Answers ? std::optional<bool>(On) : std::nullopt;
            },
            Now);
        if (decision && decision->Now)
            Set(decision->Target);
        return decision ? std::optional<bool>(decision->Target) : std::nullopt;
    }

    // The holder's timer: runs to `until`, carrying out each command when it is due.
    void RunUntil(Clock::time_point until) {
        while (const auto deadline = Pace.Deadline()) {
            if (*deadline > until)
                break;
            Now = std::max(Now, *deadline);
            if (const auto target = Pace.Due(Now))
                Set(*target);
        }
        Now = std::max(Now, until);
    }

    void Set(bool on) {
        Sets.push_back(on);
        On = on;
        Pace.Switched(Now);
    }
};

TEST(PacedSwitching, CommandsInsideTheIntervalWaitAndTheLatestWins) {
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
        PacedSwitch paced(1000ms);
        ASSERT_EQ(paced.Command(SwitchCommand::On), true) << c.name;
        ASSERT_EQ(paced.Sets, std::vector<bool>{true}) << c.name;
        for (SwitchCommand command : c.later) {
            paced.Now += 100ms;
            paced.Command(command);
        }
        EXPECT_EQ(paced.Sets, std::vector<bool>{true}) << c.name << ": switched within 1 s";
        EXPECT_EQ(paced.Pace.Deadline(), paced.Now - 100ms * c.later.size() + 1000ms) << c.name;
        EXPECT_EQ(paced.Pace.Due(paced.Now), std::nullopt) << c.name;
        paced.RunUntil(paced.Now + 2s);
        EXPECT_EQ(paced.Sets, (std::vector<bool>{true, c.waitingTarget})) << c.name;
        EXPECT_EQ(paced.Pace.Deadline(), std::nullopt) << c.name;
    }
}

TEST(PacedSwitching, ACommandAfterTheIntervalIsCarriedOutAtOnce) {
    PacedSwitch paced(1000ms);
    paced.Command(SwitchCommand::On);
    paced.Now += 1000ms;
    EXPECT_EQ(paced.Command(SwitchCommand::Off), false);
    EXPECT_EQ(paced.Sets, (std::vector<bool>{true, false}));
    EXPECT_EQ(paced.Pace.Deadline(), std::nullopt);
}

TEST(PacedSwitching, ZeroTurnsTheIntervalOff) {
    PacedSwitch paced(0ms);
    for (int i = 0; i < 5; ++i)
        paced.Command(SwitchCommand::Toggle);
    EXPECT_EQ(paced.Sets, (std::vector<bool>{true, false, true, false, true}));
    EXPECT_EQ(paced.Pace.Deadline(), std::nullopt);
}

TEST(PacedSwitching, ToggleThatCannotReadTheStateIsRefusedAndSwitchesNothing) {
    PacedSwitch paced(1000ms);
    paced.Answers = false;
    EXPECT_EQ(paced.Command(SwitchCommand::Toggle), std::nullopt);
    EXPECT_TRUE(paced.Sets.empty());
    EXPECT_EQ(paced.Pace.Deadline(), std::nullopt);
    // With a command waiting, its state is turned over: no read is needed.
    paced.Answers = true;
    paced.Command(SwitchCommand::On);
    paced.Command(SwitchCommand::On);
    paced.Answers = false;
    const int reads = paced.Reads;
    EXPECT_EQ(paced.Command(SwitchCommand::Toggle), false);
    EXPECT_EQ(paced.Reads, reads);
}

TEST(PacedSwitching, AClickIsNeverHeldBackAndSupersedesTheWaitingCommand) {
    PacedSwitch paced(1000ms);
    paced.Command(SwitchCommand::On);
    paced.Now += 200ms;
    paced.Command(SwitchCommand::Off);
    paced.Now += 200ms;
    paced.Set(true); // the click: at once, the latest word
    EXPECT_EQ(paced.Pace.Deadline(), std::nullopt);
    paced.Now += 200ms;
    paced.Command(SwitchCommand::Off);
    EXPECT_EQ(paced.Pace.Deadline(), paced.Now - 200ms + 1000ms) << "the click starts it again";
    paced.RunUntil(paced.Now + 2s);
    EXPECT_EQ(paced.Sets, (std::vector<bool>{true, true, false}));
}

TEST(PacedSwitching, AWaitingCommandOfALostSwitchIsDropped) {
    PacedSwitch paced(1000ms);
    paced.Command(SwitchCommand::On);
    paced.Command(SwitchCommand::Off);
    EXPECT_TRUE(paced.Pace.Drop());
    EXPECT_FALSE(paced.Pace.Drop());
    paced.RunUntil(paced.Now + 2s);
    EXPECT_EQ(paced.Sets, std::vector<bool>{true});
}

TEST(PacedSwitching, AFloodOf2000TogglesIn2SecondsSwitchesAtMost3Times) {
    for (const bool startsOn : {false, true})
        for (const int count : {2000, 1999}) {
            PacedSwitch paced(1000ms, startsOn);
            const Clock::time_point start = paced.Now;
            for (int i = 0; i < count; ++i) {
                paced.RunUntil(start + 1ms * i);
                paced.Command(SwitchCommand::Toggle);
            }
            paced.RunUntil(start + 10s);
            EXPECT_LE(paced.Sets.size(), 3u) << count << (startsOn ? " from on" : " from off");
            // An even number of toggles leaves the switch as it was, an odd one turns it over.
            EXPECT_EQ(paced.On, startsOn != (count % 2 == 1)) << count;
        }
}

} // namespace

} // namespace pellora
