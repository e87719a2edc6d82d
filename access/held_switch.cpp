// SPDX-License-Identifier: GPL-3.0-or-later
#include "access/held_switch.h"

#include "common/text_encoding.h"

namespace pellora {

namespace {

using namespace std::chrono_literals;

// A program that ends or leaves the bus lets its switches go a moment later.
constexpr auto ClaimRetryFirst = 100ms;
// A switch that stopped answering is asked again, less often the longer it stays silent.
constexpr auto ProbeFirst = 1s;
// Neither kind of attempt ever stops while its reason lasts; this is the longest wait between.
constexpr auto RetryLongest = 30s;

} // namespace

HeldSwitch::HeldSwitch(std::string serialNumber, const SwitchSettings& settings, Events events)
    : Serial(std::move(serialNumber)), Preset(settings), Handlers(std::move(events)),
      Pace(settings.MinimumInterval) {}

HeldSwitch::~HeldSwitch() {
    CloseDevice(PresetState::Unchanged);
}

void HeldSwitch::SetStates(PresetState startState, PresetState endState) {
    Preset.StartState = startState;
    Preset.EndState = endState;
}

// The device calls: everything the core sends to a switch passes here.

HeldSwitch::Reply HeldSwitch::ReplyOf(SwitchError error) {
    // Only the bus tells that a switch is gone; a request that failed otherwise is no sign.
    return error == SwitchError::Gone || (Held() && !Opened->IsOnBus()) ? Reply::Gone
                                                                        : Reply::Failed;
}

HeldSwitch::Reply HeldSwitch::RequestState(bool& on) {
    on = false;
    Reported.reset();
    if (!Held())
        return Reply::Failed;
    const SwitchResult<bool> state = Opened->ReadState();
    if (!state)
        return ReplyOf(state.Error());
    on = state.Value();
    Reported = on;
    return Reply::Answered;
}

HeldSwitch::Reply HeldSwitch::SendState(bool on) {
    if (!Held())
        return Reply::Failed;
    const SwitchResult<void> sent = Opened->SetState(on);
    return sent ? Reply::Answered : ReplyOf(sent.Error());
}

void HeldSwitch::CloseDevice(PresetState endState) {
    Reported.reset();
    if (Opened)
        Opened->Close(endState);
    Opened.reset();
}

std::string HeldSwitch::StoredName() {
    return Held() ? Opened->ReadName().ValueOr(std::string()) : std::string();
}

SwitchDescription HeldSwitch::Describe() {
    SwitchDescription description;
    if (!Held())
        return description;
    description.Name = Windows1252ToUtf8(StoredName());
    description.Type = Opened->Type().Code();
    if (const SwitchResult<FirmwareVersion> firmware = Opened->ReadFirmwareVersion())
        description.Firmware = firmware.Value();
    return description;
}

// Holding and letting go.

bool HeldSwitch::Hold(Clock::time_point now) {
    if (Held())
        return true;
    SwitchResult<Switch> opened = Switch::Open(Serial, Preset.StartState, Preset.EndState);
    if (opened) {
        Opened = std::move(opened.Value());
        // A program's command right after the start state waits as after any switching.
        if (Preset.StartState != PresetState::Unchanged)
            Pace.Switched(now);
        Silent = false;
        LastFailure.clear();
        Attempts.Next.reset();
        Tell(Reach::Held);
        return true;
    }
    // Only a switch on the bus is tried again by time; any other comes back with a device event.
    const bool heldElsewhere = opened.Error() == SwitchError::HeldElsewhere;
    const std::string reason = SwitchErrorText(opened.Error());
    if (heldElsewhere) {
        if (!Attempts.Next)
            KeepTrying(ClaimRetryFirst, RetryLongest, now);
    } else {
        Attempts.Next.reset();
    }
    if (reason != LastFailure)
        Tell(Reach::NotHeld, reason);
    LastFailure = reason;
    return false;
}

void HeldSwitch::Release() {
    Settle(Outcome::Lost);
    MakePendingStep(Preset.EndState);
    Pace.Drop();
    Attempts.Next.reset();
    CloseDevice(Preset.EndState);
}

bool HeldSwitch::Lend() {
    IsLent = true;
    if (!Held()) {
        Attempts.Next.reset();
        return false;
    }
    MakePendingStep(PresetState::Unchanged);
    LetGo(PresetState::Unchanged, "lent to another program");
    return true;
}

void HeldSwitch::Reclaim(Clock::time_point now) {
    if (!IsLent)
        return;
    IsLent = false;
    Hold(now);
}

void HeldSwitch::FollowDeviceChange(Clock::time_point now) {
    if (IsLent)
        return;
    if (!Held()) {
        Hold(now);
        return;
    }
    if (!Opened->IsOnBus())
        LetGo(Preset.EndState, "unplugged");
    else if (Silent)
        Probe(now);
}

void HeldSwitch::LetGo(PresetState endState, const std::string& why) {
    // Carried out when the switch is back, it would be a command from the past.
    Pace.Drop();
    Settle(Outcome::Lost);
    FinishTimed(Outcome::Lost);
    Silent = false;
    Attempts.Next.reset();
    CloseDevice(endState);
    Tell(Reach::LetGo, why);
}

// Requests.

std::optional<bool> HeldSwitch::State(Clock::time_point now) {
    bool on = false;
    const Reply reply = RequestState(on);
    if (reply != Reply::Answered) {
        RequestFailed(reply, now);
        return std::nullopt;
    }
    return on;
}

void HeldSwitch::RequestFailed(Reply reply, Clock::time_point now) {
    if (!Held())
        return;
    if (reply == Reply::Gone) {
        LetGo(Preset.EndState, "it left the bus");
        return;
    }
    if (!Silent) {
        Silent = true;
        KeepTrying(ProbeFirst, RetryLongest, now);
        Tell(Reach::Silent);
    }
}

void HeldSwitch::Probe(Clock::time_point now) {
    bool on = false;
    const Reply reply = RequestState(on);
    if (reply == Reply::Gone) {
        LetGo(Preset.EndState, "it left the bus");
        Hold(now);
        return;
    }
    if (reply == Reply::Failed)
        return;
    Silent = false;
    Attempts.Next.reset();
    Tell(Reach::AnswersAgain);
}

HeldSwitch::CommandResult HeldSwitch::Command(SwitchCommand command, Answer answer,
                                              Clock::time_point now) {
    FinishTimed(Outcome::Superseded);
    const auto decision = Pace.Command(
        command, [this, now] { return State(now); }, now);
    if (!decision)
        return {Outcome::Failed, false};
    if (decision->Now)
        return {SwitchTo(decision->Target, now) ? Outcome::Done : Outcome::Failed,
                decision->Target};
    // This command takes the place of one still waiting, whose caller hears so now.
    Settle(Outcome::Superseded);
    WaitingAnswer = std::move(answer);
    return {Outcome::Waiting, decision->Target};
}

bool HeldSwitch::SetByHand(bool on, Clock::time_point now) {
    Settle(Outcome::Superseded);
    FinishTimed(Outcome::Superseded);
    return SwitchTo(on, now);
}

bool HeldSwitch::SwitchTo(bool on, Clock::time_point now) {
    const Reply reply = SendState(on);
    const bool confirmed = reply == Reply::Answered;
    // A request the switch did not answer may still have reached it.
    Pace.Switched(now);
    if (Handlers.Switched)
        Handlers.Switched(on, confirmed);
    if (!confirmed)
        RequestFailed(reply, now);
    return confirmed;
}

void HeldSwitch::Settle(Outcome outcome) {
    // Taken first: answering may lead to another command.
    Answer answer;
    answer.swap(WaitingAnswer);
    if (answer)
        answer(outcome);
}

// Timed work.

std::optional<HeldSwitch::Clock::time_point> HeldSwitch::Deadline() const {
    std::optional<Clock::time_point> soonest;
    const std::optional<Clock::time_point> step =
        Running && Running->Step ? std::optional(Running->Step->Due) : std::nullopt;
    for (const std::optional<Clock::time_point>& each : {Pace.Deadline(), Attempts.Next, step})
        if (each)
            soonest = soonest ? std::min(*soonest, *each) : *each;
    return soonest;
}

void HeldSwitch::Tick(Clock::time_point now) {
    if (Attempts.Next && *Attempts.Next <= now) {
        Attempts.Delay = std::min(Attempts.Delay * 2, Attempts.Longest);
        Attempts.Next = now + Attempts.Delay;
        if (Held())
            Probe(now);
        else if (!IsLent)
            Hold(now);
    }
    if (const std::optional<bool> on = Pace.Due(now); on && Running && !Running->Step) {
        FirstTimedSwitching(now);
    } else if (on) {
        Answer answer;
        answer.swap(WaitingAnswer);
        const bool done = SwitchTo(*on, now);
        if (answer)
            answer(done ? Outcome::Done : Outcome::Failed);
    }
    if (Running && Running->Step && Running->Step->Due <= now)
        MakeDueStep(now);
}

// Timed actions.

HeldSwitch::TimedResult HeldSwitch::StartTimed(TimedAction action, std::chrono::milliseconds time,
                                               Answer answer, Clock::time_point now) {
    // It takes the place of a waiting command and of a timed action under way.
    Settle(Outcome::Superseded);
    FinishTimed(Outcome::Superseded);
    TimedResult result;
    result.Time = std::max(time, Pace.MinimumInterval());
    result.Raised = result.Time > time;
    const SwitchCommand first =
        action == TimedAction::Cycle ? SwitchCommand::Off : SwitchCommand::On;
    // Off and On never read the state.
    const auto decision = Pace.Command(
        first, [] { return std::optional<bool>(); }, now);
    Running = Timed{action, result.Time, std::nullopt, nullptr};
    if (decision->Now && !FirstTimedSwitching(now))
        return result;
    Running->Caller = std::move(answer);
    result.Result = Outcome::Waiting;
    return result;
}

bool HeldSwitch::FirstTimedSwitching(Clock::time_point now) {
    const bool on = Running->Action == TimedAction::OnFor;
    // Recorded before the switching, so that an owner killed in between still finishes it.
    Running->Step = PendingStep{!on, now + Running->Time};
    TellStep(Running->Step);
    if (SwitchTo(on, now))
        return true;
    // With nothing to finish, the caller hears it failed (unless the switch left meanwhile).
    FinishTimed(Outcome::Failed);
    return false;
}

bool HeldSwitch::ResumeStep(const PendingStep& step, Clock::time_point now) {
    if (!Held())
        return false;
    Settle(Outcome::Superseded);
    FinishTimed(Outcome::Superseded);
    Running = Timed{step.On ? TimedAction::Cycle : TimedAction::OnFor, {}, step, nullptr};
    TellStep(step);
    if (step.Due <= now)
        MakeDueStep(now);
    return true;
}

void HeldSwitch::MakeDueStep(Clock::time_point now) {
    // Taken first: a switch that left the bus on this request lets go of its actions.
    Timed due = std::move(*Running);
    Running.reset();
    const bool done = SwitchTo(due.Step->On, now);
    // Cleared after the switching: made twice after a crash, it sets the same state.
    TellStep(std::nullopt);
    if (due.Caller)
        due.Caller(done ? Outcome::Done : Outcome::Failed);
}

void HeldSwitch::MakePendingStep(PresetState endState) {
    if (!Running || !Running->Step) {
        FinishTimed(Outcome::Lost);
        return;
    }
    Timed pending = std::move(*Running);
    Running.reset();
    // An end state that sets the switch takes the step's place: two switchings in a row would
    // come faster than any minimum interval.
    Outcome outcome = Outcome::Superseded;
    if (endState == PresetState::Unchanged) {
        const bool on = pending.Step->On;
        const bool confirmed = SendState(on) == Reply::Answered;
        if (Handlers.Switched)
            Handlers.Switched(on, confirmed);
        outcome = confirmed ? Outcome::Done : Outcome::Failed;
    }
    TellStep(std::nullopt);
    if (pending.Caller)
        pending.Caller(outcome);
}

void HeldSwitch::FinishTimed(Outcome outcome) {
    if (!Running)
        return;
    Timed finished = std::move(*Running);
    Running.reset();
    if (finished.Step)
        TellStep(std::nullopt);
    else
        Pace.Drop(); // its first switching was still waiting
    if (finished.Caller)
        finished.Caller(outcome);
}

void HeldSwitch::TellStep(const std::optional<PendingStep>& step) {
    if (Handlers.StepPending)
        Handlers.StepPending(step);
}

void HeldSwitch::KeepTrying(Clock::duration first, Clock::duration longest, Clock::time_point now) {
    Attempts.Delay = first;
    Attempts.Longest = longest;
    Attempts.Next = now + first;
}

void HeldSwitch::Tell(Reach reach, const std::string& why) {
    if (Handlers.ReachChanged)
        Handlers.ReachChanged(reach, why);
}

} // namespace pellora
