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
    if (Opened && Opened->Close(endState) && endState != PresetState::Unchanged)
        Record(endState == PresetState::On, SwitchingCause::Of(SwitchingCause::Kind::EndState));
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
    // The start state is sent here, as Open would send it, so that its answer is known.
    SwitchResult<Switch> opened = Switch::Open(Serial, PresetState::Unchanged, Preset.EndState);
    if (opened) {
        Opened = std::move(opened.Value());
        // A program's command right after the start state waits as after any switching.
        if (Preset.StartState != PresetState::Unchanged)
            Pace.Switched(now);
        Silent = false;
        LastFailure.clear();
        Attempts.Next.reset();
        const SwitchingCause startCause = SwitchingCause::Of(StartCause);
        StartCause = SwitchingCause::Kind::StartState;
        // As at Open, the start state's answer does not decide whether the switch is held.
        const bool on = Preset.StartState == PresetState::On;
        if (Preset.StartState != PresetState::Unchanged && SendState(on) == Reply::Answered)
            Record(on, startCause);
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
    LetGo(PresetState::Unchanged, "lent to another program");
    return true;
}

void HeldSwitch::Reclaim(Clock::time_point now) {
    if (!IsLent)
        return;
    IsLent = false;
    StartCause = SwitchingCause::Kind::Reclaim;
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

HeldSwitch::CommandResult HeldSwitch::Command(SwitchCommand command, const SwitchingCause& cause,
                                              Answer answer, Clock::time_point now) {
    const auto decision = Pace.Command(
        command, [this, now] { return State(now); }, now);
    if (!decision)
        return {Outcome::Failed, false};
    if (decision->Now)
        return {SwitchTo(decision->Target, cause, now) ? Outcome::Done : Outcome::Failed,
                decision->Target};
    // This command takes the place of one still waiting, whose caller hears so now.
    Settle(Outcome::Superseded);
    WaitingAnswer = std::move(answer);
    WaitingCause = cause;
    return {Outcome::Waiting, decision->Target};
}

bool HeldSwitch::SetByHand(bool on, Clock::time_point now) {
    Settle(Outcome::Superseded);
    return SwitchTo(on, SwitchingCause::Of(SwitchingCause::Kind::Person), now);
}

bool HeldSwitch::SwitchTo(bool on, const SwitchingCause& cause, Clock::time_point now) {
    const Reply reply = SendState(on);
    const bool confirmed = reply == Reply::Answered;
    // A request the switch did not answer may still have reached it.
    Pace.Switched(now);
    if (confirmed)
        Record(on, cause);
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
    const std::optional<Clock::time_point> due = Pace.Deadline();
    if (!Attempts.Next)
        return due;
    return due ? std::min(*due, *Attempts.Next) : Attempts.Next;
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
    if (const std::optional<bool> on = Pace.Due(now)) {
        Answer answer;
        answer.swap(WaitingAnswer);
        const bool done = SwitchTo(*on, WaitingCause, now);
        if (answer)
            answer(done ? Outcome::Done : Outcome::Failed);
    }
}

void HeldSwitch::KeepTrying(Clock::duration first, Clock::duration longest, Clock::time_point now) {
    Attempts.Delay = first;
    Attempts.Longest = longest;
    Attempts.Next = now + first;
}

void HeldSwitch::Record(bool on, const SwitchingCause& cause) {
    const SwitchingRecord record{Serial, on, cause};
    RecordSwitching(record, RecordOutput::JournalOrStderr);
    if (Handlers.Recorded)
        Handlers.Recorded(record);
}

void HeldSwitch::Tell(Reach reach, const std::string& why) {
    if (Handlers.ReachChanged)
        Handlers.ReachChanged(reach, why);
}

} // namespace pellora
