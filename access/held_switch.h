// SPDX-License-Identifier: GPL-3.0-or-later
// One switch as its owner holds it for as long as the owner runs, the same in the tray and in
// the bridge: taking it with its start state and letting go of it with its end state, lending
// it to another program, following it on and off the bus, the commands of programs under its
// minimum interval with the answer each caller is owed, timed actions (a power cycle, a timed
// on) that finish without their caller, and the attempts to reach it again.
//
// Presence is the bus's word: a request that fails because the device left the bus lets the
// switch go; any other failure leaves it held but silent, probed until it answers, and never
// applies an end state to a switch still plugged in.
//
// It has no clock and no event loop: each call is told what time it is, and the owner calls
// Tick at Deadline() from its own loop. The device calls are Switch's and block as long as
// theirs do (1000 ms per request, 2000 ms per string; opening more, see Switch::Open).
#pragma once

#include "access/paced_switching.h"
#include "access/switch_settings.h"
#include "devlib/switch.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace pellora {

// The longest time a timed action may be given, by any of the owner's faces: one day.
constexpr std::chrono::milliseconds LongestTimedActionTime{86400000};

// What an owner tells about a switch beside its state.
struct SwitchDescription {
    std::string Name; // UTF-8, empty when the type stores none
    // Unknown (0, none) through the tray, which tells neither.
    uint8_t Type = 0;
    std::optional<FirmwareVersion> Firmware;
};

class HeldSwitch {
public:
    using Clock = PacedSwitching::Clock;

    // What became of a program's command.
    enum class Outcome {
        Done,       // carried out, and the switch confirmed it
        Waiting,    // waits for the minimum interval or a timed action's time; answered later
        Superseded, // a later command or a click took its place before it was carried out
        Failed,     // the switch did not answer (it may have switched all the same)
        Lost,       // the switch left the owner's hands (unplugged, lent) before it was due
    };
    struct CommandResult {
        Outcome Result;
        bool Target = false; // the state asked for
    };
    // Called once for a command that waited, with Done, Superseded, Failed or Lost.
    using Answer = std::function<void(Outcome)>;

    // Two switchings with a time between them, the second one left to the owner.
    enum class TimedAction {
        Cycle, // off, and on again after the time: a switch that was off ends on
        OnFor, // on, and off again after the time
    };
    struct TimedResult {
        Outcome Result = Outcome::Failed; // Waiting while it runs; Failed: nothing was started
        // The time between the two switchings as it is carried out: never below the minimum
        // interval, to which a shorter one is raised.
        std::chrono::milliseconds Time{};
        bool Raised = false; // Time is longer than the one asked for
    };
    // The switching a timed action still owes and when it is due: what the owner records so
    // that it finishes the action after a crash.
    struct PendingStep {
        bool On = false;
        Clock::time_point Due;
    };

    // How the owner's hold on the switch changed.
    enum class Reach {
        Held,         // opened, start state applied
        NotHeld,      // an attempt to hold it failed, for a reason not told before
        LetGo,        // it left the bus, or was lent
        Silent,       // held, but a request failed: unavailable until it answers
        AnswersAgain, // a silent switch answered a probe
    };

    struct Events {
        // A switching was sent, by a command or by hand; confirmed when the switch answered.
        std::function<void(bool on, bool confirmed)> Switched;
        // why: the reason in words for NotHeld and LetGo.
        std::function<void(Reach reach, const std::string& why)> ReachChanged;
        // A timed action's next switching, told before the switching that starts its wait;
        // nothing once it is done, superseded or dropped.
        std::function<void(const std::optional<PendingStep>& step)> StepPending;
    };

    HeldSwitch(std::string serialNumber, const SwitchSettings& settings, Events events);
    // Lets go without the end state: Release is the owner's orderly end.
    ~HeldSwitch();
    HeldSwitch(const HeldSwitch&) = delete;
    HeldSwitch& operator=(const HeldSwitch&) = delete;

    const std::string& SerialNumber() const { return Serial; }
    const SwitchSettings& Settings() const { return Preset; }
    // New start and end states take effect at the next hold and release.
    void SetStates(PresetState startState, PresetState endState);

    // Opened by this owner (not lent, not lost).
    bool Held() const { return Opened && Opened->IsOpen(); }
    // Held, and its last request was answered.
    bool Answering() const { return Held() && !Silent; }
    bool Lent() const { return IsLent; }

    // Opens the switch and applies its start state, which starts the minimum interval as any
    // switching does. A switch another program holds is tried
    // again, each wait twice the one before up to 30 s, for as long as it stays so.
    bool Hold(Clock::time_point now);
    // Applies the end state and lets go; a waiting command is answered Lost. A timed action's
    // pending switching is made at once when the end state leaves the switch unchanged (a
    // cycle ends on), and gives way to an end state that sets it; the action is answered Done.
    // Not held, it stops trying to hold it.
    void Release();
    // Lets go without the end state, or stops trying to hold it, until Reclaim, so that
    // another program may open it; a timed action's pending switching is made first. Whether
    // it was held.
    bool Lend();
    // Opens a lent switch again with its start state.
    void Reclaim(Clock::time_point now);
    // A device came or went somewhere: a held switch that left the bus is let go, a silent one
    // is probed, one that is not held (nor lent) is opened. An answering switch still on the
    // bus gets no request.
    void FollowDeviceChange(Clock::time_point now);

    // One state request; nothing when it failed (the switch is then silent or let go).
    std::optional<bool> State(Clock::time_point now);
    // The state the switch reported at the last state request, as a probe that found it
    // answering again; nothing since one failed or the switch was let go. No request.
    std::optional<bool> ReportedState() const { return Reported; }
    // The name stored in the switch (8-bit text); empty for a type 1 switch, or when the
    // request failed.
    std::string StoredName();
    SwitchDescription Describe();
    // The held switch for what the owner shows of it beside the above (its strings, firmware,
    // a new name); null when not held.
    Switch* Device() { return Held() ? &*Opened : nullptr; }

    // A program's command under the minimum interval. Toggle turns over the state a waiting
    // command sets, or else the switch's state (Failed when it cannot be read). A waiting
    // command's answer is called when it is settled; one it replaces is answered Superseded.
    CommandResult Command(SwitchCommand command, Answer answer, Clock::time_point now);
    // A person's switching: never held back; it supersedes a waiting command and starts the
    // interval again. Whether the switch answered.
    bool SetByHand(bool on, Clock::time_point now);

    // A timed action: its first switching under the minimum interval (now or at the
    // interval's end), its second one time later (raised to the minimum interval when
    // shorter). The answer comes when the second switching was made (Done, or Failed), or when
    // a command, a click or another timed action took its place (Superseded), or the switch
    // left the owner's hands (Lost). Failed at once when the first switching failed.
    TimedResult StartTimed(TimedAction action, std::chrono::milliseconds time, Answer answer,
                           Clock::time_point now);
    // Takes over a step that an earlier run of the owner recorded and did not make: made at
    // its due time, at once when that has passed. False (and nothing pending) when the switch
    // is not held.
    bool ResumeStep(const PendingStep& step, Clock::time_point now);

    // When Tick has work: a waiting command's interval ends, a timed action's step is due, or
    // another attempt to reach the switch is due. Nothing while there is none.
    std::optional<Clock::time_point> Deadline() const;
    void Tick(Clock::time_point now);

private:
    // Attempts to reach the switch, each wait twice the one before up to Longest.
    struct Retry {
        std::optional<Clock::time_point> Next;
        Clock::duration Delay{};
        Clock::duration Longest{};
    };
    enum class Reply { Answered, Failed, Gone };
    // A timed action under way. Before its first switching, that switching waits in Pace.
    struct Timed {
        TimedAction Action = TimedAction::Cycle;
        std::chrono::milliseconds Time{};
        std::optional<PendingStep> Step; // set from the first switching on
        Answer Caller;
    };

    std::string Serial;
    std::optional<Switch> Opened;
    SwitchSettings Preset;
    Events Handlers;
    PacedSwitching Pace;
    Answer WaitingAnswer;
    std::optional<Timed> Running;
    std::optional<bool> Reported;
    bool Silent = false;
    bool IsLent = false;
    std::string LastFailure;
    Retry Attempts;

    // The device calls.
    Reply ReplyOf(SwitchError error);
    Reply RequestState(bool& on);
    Reply SendState(bool on);
    void CloseDevice(PresetState endState);

    bool SwitchTo(bool on, Clock::time_point now);
    void RequestFailed(Reply reply, Clock::time_point now);
    void Probe(Clock::time_point now);
    void LetGo(PresetState endState, const std::string& why);
    void KeepTrying(Clock::duration first, Clock::duration longest, Clock::time_point now);
    void Settle(Outcome outcome);
    // Timed actions.
    bool FirstTimedSwitching(Clock::time_point now);
    void MakeDueStep(Clock::time_point now);
    // At a release or a loan: the step is made now, or the end state takes its place.
    void MakePendingStep(PresetState endState);
    // Ends the action unmade: its first switching no longer waits, its caller hears outcome.
    void FinishTimed(Outcome outcome);
    void TellStep(const std::optional<PendingStep>& step);
    void Tell(Reach reach, const std::string& why = std::string());
};

// The soonest deadline of a set of held switches, for the owner's one timer or poll timeout.
template <typename Range, typename HeldSwitchOf>
std::optional<HeldSwitch::Clock::time_point> SoonestDeadline(const Range& range,
                                                             HeldSwitchOf heldSwitchOf) {
    std::optional<HeldSwitch::Clock::time_point> soonest;
    for (const auto& item : range)
        if (const auto deadline = heldSwitchOf(item).Deadline())
            soonest = soonest ? std::min(*soonest, *deadline) : *deadline;
    return soonest;
}

} // namespace pellora
