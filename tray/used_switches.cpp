// SPDX-License-Identifier: GPL-3.0-or-later
#include "tray/used_switches.h"

#include "common/ascii.h"
#include "platform/log.h"
#include "tray/menu_text.h"
#include "tray/tray_settings.h"
#include "widgets/form_helpers.h"

#include <QAction>
#include <QMenu>
#include <QTimer>

#include <algorithm>

namespace pellora {

// An empty name falls back to the serial number, and either passes through DeviceText: serial A1
// without a name gives DeviceText("A1").
QString DisplayName(HeldSwitch& held) {
    return DisplayName(held.SerialNumber(), held.StoredName());
}

QString DisplayName(const std::string& serialNumber, const std::string& name) {
    return DeviceText(name.empty() ? serialNumber : name);
}

// Due is single-shot: ScheduleTick arms it anew after every call that may move a deadline, and
// Tick re-arms it after waking the switches.
UsedSwitches::UsedSwitches(QMenu* menu, const TraySettings& settings, QObject* parent)
    : QObject(parent), Menu(menu), Settings(settings), Due(new QTimer(this)),
      Steps(PendingStepRecord::OfProgram("Pellora")) {
    Due->setSingleShot(true);
    Due->setTimerType(Qt::PreciseTimer);
    connect(Due, &QTimer::timeout, this, &UsedSwitches::Tick);
}

UsedSwitches::~UsedSwitches() = default;

// A linear search comparing exact bytes; the first match wins, and -1 comes when there is none.
int UsedSwitches::IndexOf(const std::string& serialNumber) const {
    for (size_t i = 0; i < Switches.size(); ++i)
        if (Switches[i].Held->SerialNumber() == serialNumber)
            return static_cast<int>(i);
    return -1;
}

// An open switch shows its display name, enabled, and checked only when it reports on; a closed
// one shows its serial number, disabled and unchecked.
void UsedSwitches::ShowEntry(UsedSwitch& used) {
    HeldSwitch& held = *used.Held;
    const bool open = held.Held();
    used.Entry->setText(MenuCaption(open ? DisplayName(held) : DeviceText(held.SerialNumber())));
    used.Entry->setEnabled(open);
    used.Entry->setChecked(open && held.State(Clock::now()).value_or(false));
}

void UsedSwitches::Open(const std::string& serialNumber, PresetState startState,
                        PresetState endState) {
    // The stored record gives the rest of the settings, such as the minimum interval; only the two
    // states come from the arguments.
    SwitchSettings settings = Settings.FindPresets(serialNumber);
    settings.StartState = startState;
    settings.EndState = endState;
    // The callbacks capture the serial number rather than an index, since Remove shifts the rows
    // of later switches; each looks its row up when it fires.
    auto held = std::make_unique<HeldSwitch>(
        serialNumber, settings,
        HeldSwitch::Events{
            [this, serialNumber](bool on, bool confirmed) {
                ShowSwitched(serialNumber, on, confirmed);
            },
            [this, serialNumber](HeldSwitch::Reach reach, const std::string&) {
                const int index = IndexOf(serialNumber);
                // A switch not in the list yet is shown once its entry is made.
                if (index >= 0 &&
                    (reach == HeldSwitch::Reach::Held || reach == HeldSwitch::Reach::LetGo))
                    ShowOpenedOrClosed(static_cast<size_t>(index));
            },
            [this, serialNumber](const std::optional<HeldSwitch::PendingStep>& step) {
                // A step that cannot be recorded is only logged; the switch and its step go on in
                // this run.
                const std::string failure = Steps.Set(serialNumber, step);
                if (!failure.empty())
                    Log(LogLevel::Error, "the pending step of switch " + Printable(serialNumber) +
                                             " is not recorded for a restart: " + failure);
            }});
    // Hold runs before the switch joins Switches, so events it fires find no row; ShowEntry below
    // shows the outcome instead.
    held->Hold(Clock::now());
    UsedSwitch& used = Switches.emplace_back();
    used.Held = std::move(held);
    // The entry belongs to Menu; Remove deletes it, while CloseAll leaves it there.
    QAction* entry = new QAction(Menu);
    used.Entry = entry;
    entry->setCheckable(true);
    ShowEntry(used);
    // The entry pointer is captured, not its row: OnEntryChosen finds the switch by it, and finds
    // none once the switch is gone.
    connect(entry, &QAction::triggered, this, [this, entry] { OnEntryChosen(entry); });
    Menu->addAction(entry);
    ScheduleTick();
    emit EntriesChanged();
}

// Release runs before the entry and the record go; later rows move down by one, which the
// serial-number callbacks allow for.
void UsedSwitches::Remove(size_t index) {
    UsedSwitch& used = Switches[index];
    used.Held->Release();
    delete used.Entry;
    Switches.erase(Switches.begin() + static_cast<std::ptrdiff_t>(index));
    ScheduleTick();
    emit EntriesChanged();
}

// No EntriesChanged is emitted, so HostMenu keeps the entries; with the list empty ScheduleTick
// stops Due.
void UsedSwitches::CloseAll() {
    for (UsedSwitch& used : Switches)
        used.Held->Release();
    Switches.clear();
    ScheduleTick();
}

void UsedSwitches::ShowSwitched(const std::string& serialNumber, bool on, bool confirmed) {
    const int index = IndexOf(serialNumber);
    if (index < 0)
        return;
    // With one switch the owner's icon shows the state; with several, the entry's check mark. Only
    // a confirmed setting is announced as SwitchStateChanged.
    if (Switches.size() == 1)
        emit SoleSwitchSet(on);
    else
        Switches[index].Entry->setChecked(on);
    if (confirmed)
        emit SwitchStateChanged(serialNumber, on);
}

bool UsedSwitches::SetState(size_t index, bool on) {
    const bool answered = Switches[index].Held->SetByHand(on, Clock::now());
    ScheduleTick();
    return answered;
}

void UsedSwitches::ToggleSoleSwitch() {
    // front() needs at least one switch; the caller acts only when exactly one is used.
    HeldSwitch& held = *Switches.front().Held;
    if (!held.Held())
        return;
    // A switch that does not report its state is turned on, as one that is off.
    SetState(0, !held.State(Clock::now()).value_or(false));
}

HeldSwitch::CommandResult UsedSwitches::Command(size_t index, SwitchCommand command,
                                                HeldSwitch::Answer answer) {
    const HeldSwitch::CommandResult result =
        Switches[index].Held->Command(command, std::move(answer), Clock::now());
    ScheduleTick();
    return result;
}

HeldSwitch::TimedResult UsedSwitches::StartTimed(size_t index, HeldSwitch::TimedAction action,
                                                 std::chrono::milliseconds time,
                                                 HeldSwitch::Answer answer) {
    const HeldSwitch::TimedResult result =
        Switches[index].Held->StartTimed(action, time, std::move(answer), Clock::now());
    ScheduleTick();
    return result;
}

void UsedSwitches::ResumeRecordedSteps() {
    std::string problem;
    // Take hands over every recorded step and puts any trouble reading them into problem. A step
    // whose switch is not held, or that ResumeStep refuses, is logged and dropped.
    for (const auto& [serialNumber, step] : Steps.Take(problem)) {
        const int index = IndexOf(serialNumber);
        if (index < 0 || !Switches[index].Held->ResumeStep(step, Clock::now()))
            Log(LogLevel::Warning, "switch " + Printable(serialNumber) +
                                       " is not held, so the step the last run recorded for it "
                                       "is not made");
    }
    if (!problem.empty())
        Log(LogLevel::Warning, problem);
    ScheduleTick();
}

std::optional<bool> UsedSwitches::State(size_t index) {
    const std::optional<bool> on = Switches[index].Held->State(Clock::now());
    ScheduleTick();
    return on;
}

void UsedSwitches::OnEntryChosen(QAction* entry) {
    const auto used = std::find_if(Switches.begin(), Switches.end(),
                                   [entry](const UsedSwitch& u) { return u.Entry == entry; });
    // Entries outlive their switches once the shutdown has begun.
    if (used == Switches.end())
        return;
    const size_t index = static_cast<size_t>(used - Switches.begin());
    // Choosing a checkable entry has already turned its check mark over: it shows the state
    // wanted.
    SetState(index, entry->isChecked());
    // The mark then shows what the switch reports: one that did not answer is shown unchecked,
    // whatever was chosen.
    entry->setChecked(State(index).value_or(false));
}

// Shows a used switch that was opened or closed by a device change or a loan; the only one
// is shown by the owner's icon instead.
void UsedSwitches::ShowOpenedOrClosed(size_t index) {
    UsedSwitch& used = Switches[index];
    const bool open = used.Held->Held();
    // With one switch its entry is left alone; the owner shows it in the icon on
    // SwitchConnectionChanged.
    if (Switches.size() > 1) {
        if (open) {
            ShowEntry(used);
        } else {
            // A closed switch keeps its caption but cannot be chosen.
            used.Entry->setEnabled(false);
            used.Entry->setChecked(false);
        }
    }
    emit SwitchConnectionChanged(used.Held->SerialNumber(), open);
}

bool UsedSwitches::Lend(size_t index) {
    const bool lent = Switches[index].Held->Lend();
    ScheduleTick();
    return lent;
}

void UsedSwitches::Reclaim(size_t index) {
    Switches[index].Held->Reclaim(Clock::now());
    ScheduleTick();
}

void UsedSwitches::FollowDeviceChange() {
    const Clock::time_point now = Clock::now();
    for (UsedSwitch& used : Switches)
        used.Held->FollowDeviceChange(now);
    ScheduleTick();
}

void UsedSwitches::LetGoElsewhere(const std::string& serialNumber) {
    const int index = IndexOf(serialNumber);
    if (index < 0)
        return;
    Switches[index].Held->FollowDeviceChange(Clock::now());
    ScheduleTick();
}

void UsedSwitches::RefreshEntries() {
    for (UsedSwitch& used : Switches)
        ShowEntry(used);
    ScheduleTick();
}

void UsedSwitches::ShowName(size_t index, const std::string& name) {
    UsedSwitch& used = Switches[index];
    used.Entry->setText(MenuCaption(DisplayName(used.Held->SerialNumber(), name)));
}

void UsedSwitches::Tick() {
    // One reading of the clock serves every switch, so all are woken against the same instant.
    const Clock::time_point now = Clock::now();
    for (UsedSwitch& used : Switches)
        used.Held->Tick(now);
    ScheduleTick();
}

// With the soonest deadline 250 ms away Due starts for 250 ms; with no switch or no deadline it
// stops.
void UsedSwitches::ScheduleTick() {
    const auto soonest = SoonestDeadline(
        Switches, [](const UsedSwitch& used) -> const HeldSwitch& { return *used.Held; });
    if (soonest)
        Due->start(MillisecondsUntil(*soonest, Clock::now()));
    else
        Due->stop();
}

} // namespace pellora
