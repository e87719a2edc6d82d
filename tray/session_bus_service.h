// SPDX-License-Identifier: GPL-3.0-or-later
// The tray application's switches on the session bus (owner_bus.h). A thin face on the used
// switches: each request makes the calls a click makes, and nothing of a switch is kept here. Only
// this user reaches it (the session bus's default policy).
#pragma once

#include <QDBusContext>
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

class SessionBusService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "example.pellora.Pellora1")

public:
    // showSettingsDialog is what ShowSettings does.
    SessionBusService(UsedSwitches* switches, std::function<void()> showSettingsDialog);
    // Takes the bus name and serves the object; false without a session bus or when the name
    // is taken.
    bool Register();

public slots:
    QList<ServedSwitch> ListSwitches();
    // Whether the switch is used and open now; no request reaches it.
    bool Holds(const QString& serialNumber);
    bool GetState(const QString& serialNumber);
    void SetState(const QString& serialNumber, bool on);
    // The new state.
    bool Toggle(const QString& serialNumber);
    // The name stored in the switch; empty for a type 1 switch.
    QString GetName(const QString& serialNumber);
    // Lets go of the switch until the caller reclaims it or leaves the bus.
    void Release(const QString& serialNumber);
    void Reclaim(const QString& serialNumber);
    // Shows the configuration dialog, raised and focused. Where the desktop has no
    // notification area no icon leads there: a second start of the program asks for it.
    void ShowSettings();

signals:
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
    void ReturnLoan(int loan);
    void BorrowerLeft(const QString& borrower);
};

} // namespace pellora

Q_DECLARE_METATYPE(pellora::ServedSwitch)
