// SPDX-License-Identifier: GPL-3.0-or-later
// The tray application's switches on the session bus, as access/example.pellora.Pellora1.xml
// declares them; the adaptor the build generates from that file hands each call here. A thin
// face on the used switches: each request makes the calls a click makes. Only this user reaches
// it (the session bus's default policy). Switching requests keep each switch's minimum interval
// between switchings: one that must wait is answered once it is carried out, or with an error
// when a later request or a click takes its place.
#pragma once

#include "access/held_switch.h"

#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <string>

namespace pellora {

class UsedSwitches;

// One used switch as ListSwitches gives it: (s serial number, s display name, b connected,
// b on).
struct ServedSwitch {
    QString SerialNumber;
    QString DisplayName;
    bool Connected = false;
    bool On = false;
};

// The adaptor's calls run in this object's context: a call may be answered later, or with an
// error, through QDBusContext.
class SessionBusService : public QObject, protected QDBusContext {
    Q_OBJECT

public:
    // showSettingsDialog is what ShowSettings does.
    SessionBusService(UsedSwitches* switches, std::function<void()> showSettingsDialog);
    // Serves the object and asks for the bus name; false without a session bus. While another
    // process holds the name, says which in the log and takes the name once it is freed.
    bool Register();

    QList<ServedSwitch> ListSwitches();
    // Whether the switch is used and open now; no request reaches it.
    bool Holds(const QString& serialNumber);
    bool GetState(const QString& serialNumber);
    void SetState(const QString& serialNumber, bool on);
    // The new state.
    bool Toggle(const QString& serialNumber);
    // A power cycle (off, and on again after offMs) and a timed on (on, and off again after
    // onMs), carried out whatever becomes of the caller, who is answered once the second
    // switching is made, or with Superseded when a later request or a click takes its place.
    // The time as carried out: the switch's minimum interval when that is longer.
    uint Cycle(const QString& serialNumber, uint offMs);
    uint SwitchOnFor(const QString& serialNumber, uint onMs);
    // The name stored in the switch; empty for a type 1 switch.
    QString GetName(const QString& serialNumber);
    // Lets go of the switch until the caller reclaims it or leaves the bus.
    void Release(const QString& serialNumber);
    void Reclaim(const QString& serialNumber);
    // Shows the configuration dialog, raised and focused. Where the desktop has no
    // notification area no icon leads there: a second start of the program asks for it.
    void ShowSettings();

signals:
    // Relayed by the adaptor, which has signals of the same names and arguments.
    void StateChanged(const QString& serialNumber, bool on);
    void ConnectionChanged(const QString& serialNumber, bool connected);

private:
    UsedSwitches& Switches;
    const std::function<void()> ShowSettingsDialog;
    // Callers that hold a switch lent to them; when one leaves the bus, its switches return.
    QDBusServiceWatcher* Borrowers;
    QList<QPair<QString, QString>> Loans; // (borrower, serial number)

    // The row of an open used switch, or -1 after an error reply for the caller.
    int OpenSwitchIndex(const QString& serialNumber);
    int UsedSwitchIndex(const QString& serialNumber);
    // Whether the argument is within bounds; otherwise the caller gets an error reply.
    bool Bounded(const QString& serialNumber);
    // A SetState or Toggle; the state asked for. One that waits is answered later.
    bool Command(int index, SwitchCommand command);
    uint StartTimed(const QString& serialNumber, HeldSwitch::TimedAction action, uint ms);
    void SendError(const char* error, const QString& serialNumber);
    void NameTaken();
    void ReturnLoan(int loan);
    void BorrowerLeft(const QString& borrower);
    // A program that held a used switch while this one was away let go of it.
    Q_SLOT void OnSwitchLetGo(const QString& serialNumber);
};

} // namespace pellora

Q_DECLARE_METATYPE(pellora::ServedSwitch)
