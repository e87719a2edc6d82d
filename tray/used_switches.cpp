// SPDX-License-Identifier: GPL-3.0-or-later
#include "tray/used_switches.h"

#include "tray/menu_text.h"
#include "widgets/form_helpers.h"

#include <QAction>
#include <QMenu>

#include <algorithm>

namespace pellora {

QString DisplayName(SwitchConnection& connection) {
    return DisplayName(connection.SerialNumber, connection.GetSwitchName());
}

QString DisplayName(const std::string& serialNumber, const std::string& name) {
    return DeviceText(name.empty() ? serialNumber : name);
}

UsedSwitches::UsedSwitches(QMenu* menu, QObject* parent) : QObject(parent), Menu(menu) {}

int UsedSwitches::IndexOf(const std::string& serialNumber) const {
    for (size_t i = 0; i < Switches.size(); ++i)
        if (Switches[i].Connection.SerialNumber == serialNumber)
            return static_cast<int>(i);
    return -1;
}

void UsedSwitches::ShowEntry(UsedSwitch& used) {
    SwitchConnection& connection = used.Connection;
    const bool open = connection.IsOpen;
    used.Entry->setText(
        MenuCaption(open ? DisplayName(connection) : DeviceText(connection.SerialNumber)));
    used.Entry->setEnabled(open);
    used.Entry->setChecked(open && connection.GetState());
}

void UsedSwitches::Open(const std::string& serialNumber, PresetState startState,
                        PresetState endState) {
    UsedSwitch& used = Switches.emplace_back();
    used.Connection.StartState = startState;
    used.Connection.EndState = endState;
    used.Connection.CheckSerialNumber = true;
    used.Connection.Open(serialNumber);
    QAction* entry = new QAction(Menu);
    used.Entry = entry;
    entry->setCheckable(true);
    ShowEntry(used);
    connect(entry, &QAction::triggered, this, [this, entry] { OnEntryChosen(entry); });
    Menu->addAction(entry);
    emit EntriesChanged();
}

void UsedSwitches::Remove(size_t index) {
    UsedSwitch& used = Switches[index];
    used.Connection.Close();
    delete used.Entry;
    Switches.erase(Switches.begin() + static_cast<std::ptrdiff_t>(index));
    emit EntriesChanged();
}

void UsedSwitches::CloseAll() {
    for (UsedSwitch& used : Switches)
        used.Connection.Close();
    Switches.clear();
}

bool UsedSwitches::SetState(size_t index, bool on) {
    UsedSwitch& used = Switches[index];
    const bool answered = used.Connection.SetState(on);
    if (Switches.size() == 1)
        emit SoleSwitchSet(on);
    else
        used.Entry->setChecked(on);
    if (answered)
        emit SwitchStateChanged(used.Connection.SerialNumber, on);
    return answered;
}

void UsedSwitches::ToggleSoleSwitch() {
    SwitchConnection& connection = Switches.front().Connection;
    if (!connection.IsOpen)
        return;
    SetState(0, !connection.GetState());
}

void UsedSwitches::OnEntryChosen(QAction* entry) {
    const auto used = std::find_if(Switches.begin(), Switches.end(),
                                   [entry](const UsedSwitch& u) { return u.Entry == entry; });
    // Entries outlive their switches once the shutdown has begun.
    if (used == Switches.end())
        return;
    // Choosing a checkable entry has already turned its check mark over: it shows the state
    // wanted.
    SetState(static_cast<size_t>(used - Switches.begin()), entry->isChecked());
    entry->setChecked(used->Connection.GetState());
}

// Shows a used switch that was opened or closed by a device change or a loan; the only one
// is shown by the owner's icon instead.
void UsedSwitches::ShowOpenedOrClosed(size_t index) {
    UsedSwitch& used = Switches[index];
    if (Switches.size() > 1) {
        if (used.Connection.IsOpen) {
            ShowEntry(used);
        } else {
            used.Entry->setEnabled(false);
            used.Entry->setChecked(false);
        }
    }
    emit SwitchConnectionChanged(used.Connection.SerialNumber, used.Connection.IsOpen);
}

bool UsedSwitches::Lend(size_t index) {
    SwitchConnection& connection = Switches[index].Connection;
    if (!connection.IsOpen)
        return false;
    const PresetState endState = connection.EndState;
    connection.EndState = PresetState::Unchanged;
    connection.Close();
    connection.EndState = endState;
    Switches[index].Lent = true;
    ShowOpenedOrClosed(index);
    return true;
}

void UsedSwitches::Reclaim(size_t index) {
    UsedSwitch& used = Switches[index];
    if (!used.Lent)
        return;
    used.Lent = false;
    if (used.Connection.Open(""))
        ShowOpenedOrClosed(index);
}

void UsedSwitches::FollowDeviceChange() {
    for (size_t i = 0; i < Switches.size(); ++i) {
        SwitchConnection& connection = Switches[i].Connection;
        if (connection.IsOpen) {
            if (!connection.GetVendorString().empty())
                continue;
            connection.Close();
        } else if (Switches[i].Lent || !connection.Open("")) {
            continue;
        }
        ShowOpenedOrClosed(i);
    }
}

void UsedSwitches::RefreshEntries() {
    for (UsedSwitch& used : Switches)
        ShowEntry(used);
}

void UsedSwitches::ShowName(size_t index, const std::string& name) {
    UsedSwitch& used = Switches[index];
    used.Entry->setText(MenuCaption(DisplayName(used.Connection.SerialNumber, name)));
}

} // namespace pellora
