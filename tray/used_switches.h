// SPDX-License-Identifier: GPL-3.0-or-later
// The switches the tray application uses: each held by the owner core (access/held_switch.h)
// for as long as the program runs, each with its entry in the menu of switches. Switches are
// opened at start-up or when added, lent to another program and reclaimed, and closed and
// opened again as devices come and go. One timer wakes the core at its soonest deadline. The
// steps of timed actions still owed are recorded (access/pending_step_record.h) for the next
// run, should this one be killed.
#pragma once

#include "access/held_switch.h"
#include "access/pending_step_record.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QTimer;

namespace pellora {

class TraySettings;

// A used switch as the user sees it: the switch as the owner holds it and its entry in the
// menu of switches.
struct UsedSwitch {
    std::unique_ptr<HeldSwitch> Held;
    QAction* Entry = nullptr;
};

// A switch's name, or its serial number while it has none, as menus and tips show it.
QString DisplayName(HeldSwitch& held);
QString DisplayName(const std::string& serialNumber, const std::string& name);

class UsedSwitches : public QObject {
    Q_OBJECT
public:
    using Clock = HeldSwitch::Clock;

    // Entries go into `menu`, which the owner shows. The minimum intervals come from settings,
    // which outlive the switches.
    UsedSwitches(QMenu* menu, const TraySettings& settings, QObject* parent);
    // Lets go of the switches still held without their end states (CloseAll applies them).
    ~UsedSwitches() override;

    size_t Count() const { return Switches.size(); }
    bool IsEmpty() const { return Switches.empty(); }
    UsedSwitch& operator[](size_t index) { return Switches[index]; }
    std::vector<UsedSwitch>::iterator begin() { return Switches.begin(); }
    std::vector<UsedSwitch>::iterator end() { return Switches.end(); }

    // The row of a used switch, or -1.
    int IndexOf(const std::string& serialNumber) const;
    // Opens a used switch with its states and gives it its entry: the one path for start-up
    // and adding.
    void Open(const std::string& serialNumber, PresetState startState, PresetState endState);
    // Closes a switch, applying its end state, and forgets it.
    void Remove(size_t index);
    // Closes every switch, applying its end state, and forgets them all. The entries stay in
    // the menu, where a tray host may still offer them: choosing one then does nothing.
    void CloseAll();
    // Sets a used switch and shows it, as a click does; false when the switch did not answer.
    bool SetState(size_t index, bool on);
    // Turns the only switch over, when it is open.
    void ToggleSoleSwitch();
    // A program's command, under the switch's minimum interval (HeldSwitch::Command).
    HeldSwitch::CommandResult Command(size_t index, SwitchCommand command,
                                      HeldSwitch::Answer answer);
    // A program's timed action (HeldSwitch::StartTimed).
    HeldSwitch::TimedResult StartTimed(size_t index, HeldSwitch::TimedAction action,
                                       std::chrono::milliseconds time, HeldSwitch::Answer answer);
    // Takes over the steps the last run recorded and did not make, for the switches opened at
    // start-up; a step of a switch not held now is dropped, and said so on stderr.
    void ResumeRecordedSteps();
    // The state the switch reports; nothing when it did not answer or is not held.
    std::optional<bool> State(size_t index);
    // Closes a used switch, without its end state, until Reclaim: another program may open it
    // meanwhile. False when it is not open.
    bool Lend(size_t index);
    // Opens a lent switch again, applying its start state; one that does not open yet is tried
    // again at the next device change, as an unplugged one, or by time while another program
    // holds it.
    void Reclaim(size_t index);
    // Closes the switches that left the bus and opens those that came back.
    void FollowDeviceChange();
    // Another program let go of a used switch: it is opened now, as at a device change, rather
    // than at its next attempt.
    void LetGoElsewhere(const std::string& serialNumber);
    // Shows every entry as its switch is now.
    void RefreshEntries();
    // Shows a new name in the switch's entry.
    void ShowName(size_t index, const std::string& name);

signals:
    // A switch was set while it is the only one; the owner shows it in the icon.
    void SoleSwitchSet(bool on);
    // A used switch was set, by whoever, and answered; its state as set.
    void SwitchStateChanged(const std::string& serialNumber, bool on);
    // A used switch was opened (with its start state applied) or closed by a device change
    // or a loan.
    void SwitchConnectionChanged(const std::string& serialNumber, bool connected);
    // Entries came or went.
    void EntriesChanged();

private:
    QMenu* const Menu;
    const TraySettings& Settings;
    // In the order of the settings file, then of adding.
    std::vector<UsedSwitch> Switches;
    // Wakes the switches at their soonest deadline.
    QTimer* Due;
    PendingStepRecord Steps;

    void ShowEntry(UsedSwitch& used);
    void OnEntryChosen(QAction* entry);
    void ShowOpenedOrClosed(size_t index);
    void ShowSwitched(const std::string& serialNumber, bool on, bool confirmed);
    void Tick();
    // After each call that may have changed a deadline.
    void ScheduleTick();
};

} // namespace pellora
