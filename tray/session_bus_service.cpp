// SPDX-License-Identifier: GPL-3.0-or-later
#include "tray/session_bus_service.h"

#include "access/owner_bus.h"
#include "common/text_encoding.h"
#include "tray/used_switches.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>

#include <algorithm>
#include <utility>

namespace pellora {

namespace {

QString BusText(const std::string& bytes) {
    return QString::fromStdString(bytes);
}

} // namespace

QDBusArgument& operator<<(QDBusArgument& argument, const ServedSwitch& served) {
    argument.beginStructure();
    argument << served.SerialNumber << served.DisplayName << served.Connected << served.On;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ServedSwitch& served) {
    argument.beginStructure();
    argument >> served.SerialNumber >> served.DisplayName >> served.Connected >> served.On;
    argument.endStructure();
    return argument;
}

SessionBusService::SessionBusService(UsedSwitches* switches,
                                     std::function<void()> showSettingsDialog)
    : QObject(switches), Switches(*switches), ShowSettingsDialog(std::move(showSettingsDialog)),
      Borrowers(new QDBusServiceWatcher(this)) {
    qDBusRegisterMetaType<ServedSwitch>();
    qDBusRegisterMetaType<QList<ServedSwitch>>();
    Borrowers->setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    connect(Borrowers, &QDBusServiceWatcher::serviceUnregistered, this,
            &SessionBusService::BorrowerLeft);
    connect(switches, &UsedSwitches::SwitchStateChanged, this,
            [this](const std::string& serialNumber, bool on) {
                emit StateChanged(BusText(serialNumber), on);
            });
    connect(switches, &UsedSwitches::SwitchConnectionChanged, this,
            [this](const std::string& serialNumber, bool connected) {
                emit ConnectionChanged(BusText(serialNumber), connected);
            });
}

bool SessionBusService::Register() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() ||
        !bus.registerObject(OwnerBus::Path, this,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals))
        return false;
    Borrowers->setConnection(bus);
    if (bus.registerService(OwnerBus::Name))
        return true;
    bus.unregisterObject(OwnerBus::Path);
    return false;
}

int SessionBusService::UsedSwitchIndex(const QString& serialNumber) {
    const int index = Switches.IndexOf(serialNumber.toStdString());
    if (index < 0)
        sendErrorReply(OwnerBus::ErrorNotUsed, "not used: " + serialNumber);
    return index;
}

int SessionBusService::OpenSwitchIndex(const QString& serialNumber) {
    const int index = UsedSwitchIndex(serialNumber);
    if (index >= 0 && !Switches[index].Connection.IsOpen) {
        sendErrorReply(OwnerBus::ErrorNotConnected, "not connected: " + serialNumber);
        return -1;
    }
    return index;
}

QList<ServedSwitch> SessionBusService::ListSwitches() {
    QList<ServedSwitch> served;
    for (UsedSwitch& used : Switches) {
        SwitchConnection& connection = used.Connection;
        const bool open = connection.IsOpen;
        served.append({BusText(connection.SerialNumber),
                       open ? DisplayName(connection) : BusText(connection.SerialNumber), open,
                       open && connection.GetState()});
    }
    return served;
}

bool SessionBusService::Holds(const QString& serialNumber) {
    const int index = Switches.IndexOf(serialNumber.toStdString());
    return index >= 0 && Switches[index].Connection.IsOpen;
}

bool SessionBusService::GetState(const QString& serialNumber) {
    const int index = OpenSwitchIndex(serialNumber);
    bool on = false;
    if (index >= 0 && !Switches[index].Connection.QueryState(on))
        sendErrorReply(OwnerBus::ErrorTransferFailed, "transfer failed: " + serialNumber);
    return on;
}

void SessionBusService::SetState(const QString& serialNumber, bool on) {
    const int index = OpenSwitchIndex(serialNumber);
    if (index >= 0 && !Switches.SetState(index, on))
        sendErrorReply(OwnerBus::ErrorTransferFailed, "transfer failed: " + serialNumber);
}

bool SessionBusService::Toggle(const QString& serialNumber) {
    const int index = OpenSwitchIndex(serialNumber);
    bool on = false;
    if (index < 0)
        return false;
    if (!Switches[index].Connection.QueryState(on) || !Switches.SetState(index, !on))
        sendErrorReply(OwnerBus::ErrorTransferFailed, "transfer failed: " + serialNumber);
    return !on;
}

QString SessionBusService::GetName(const QString& serialNumber) {
    const int index = OpenSwitchIndex(serialNumber);
    if (index < 0)
        return QString();
    return QString::fromStdString(Windows1252ToUtf8(Switches[index].Connection.GetSwitchName()));
}

void SessionBusService::Release(const QString& serialNumber) {
    const int index = OpenSwitchIndex(serialNumber);
    if (index < 0 || !Switches.Lend(index))
        return;
    const QString borrower = message().service();
    Loans.append({borrower, serialNumber});
    Borrowers->addWatchedService(borrower);
    // A caller that did not wait for the answer may have left before the watch began.
    if (!connection().interface()->isServiceRegistered(borrower))
        BorrowerLeft(borrower);
}

void SessionBusService::Reclaim(const QString& serialNumber) {
    for (int loan = 0; loan < Loans.size(); ++loan)
        if (Loans[loan] == qMakePair(message().service(), serialNumber)) {
            ReturnLoan(loan);
            return;
        }
    sendErrorReply(OwnerBus::ErrorNotUsed, "not lent to the caller: " + serialNumber);
}

void SessionBusService::ShowSettings() {
    ShowSettingsDialog();
}

void SessionBusService::ReturnLoan(int loan) {
    const auto [borrower, serialNumber] = Loans.takeAt(loan);
    const int index = Switches.IndexOf(serialNumber.toStdString());
    if (index >= 0)
        Switches.Reclaim(index);
    if (std::none_of(Loans.begin(), Loans.end(),
                     [&borrower = borrower](const auto& other) { return other.first == borrower; }))
        Borrowers->removeWatchedService(borrower);
}

void SessionBusService::BorrowerLeft(const QString& borrower) {
    for (int loan = Loans.size() - 1; loan >= 0; --loan)
        if (Loans[loan].first == borrower)
            ReturnLoan(loan);
}

} // namespace pellora
