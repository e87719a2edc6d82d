// SPDX-License-Identifier: GPL-3.0-or-later
#include "tray/session_bus_service.h"

#include "access/owner_bus.h"
#include "common/ascii.h"
#include "common/text_encoding.h"
#include "platform/log.h"
#include "platform/process_name.h"
#include "tray/session_bus_adaptor.h"
#include "tray/used_switches.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>

#include <dbus/dbus.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <utility>

namespace pellora {

namespace {

// A serial number is a USB string descriptor: at most 126 characters of 8-bit text.
constexpr int LongestSerialNumber = 126;

// The bytes are read as UTF-8; bytes that are not valid UTF-8 do not come through unchanged.
QString BusText(const std::string& bytes) {
    return QString::fromStdString(bytes);
}

// An argument as replies quote it: a short, escaped beginning, whatever was sent.
QString Quoted(const QString& argument) {
    // At most 127 characters, one more than any valid serial number, are kept before encoding. A
    // reply therefore stays short whatever length was sent, and an over-long argument still shows
    // more than a valid one could.
    return "\"" +
           BusText(Printable(argument.left(LongestSerialNumber + 1).toUtf8().toStdString())) + "\"";
}

// The text of an error reply about a switch.
QString ErrorText(const char* error, const QString& serialNumber) {
    // Any error other than these three, ErrorTransferFailed included, reads "transfer failed: ".
    // For example, ErrorNotUsed with "ab" gives: not used: "ab".
    const char* what = std::strcmp(error, OwnerBus::ErrorNotUsed) == 0        ? "not used: "
                       : std::strcmp(error, OwnerBus::ErrorNotConnected) == 0 ? "not connected: "
                       : std::strcmp(error, OwnerBus::ErrorSuperseded) == 0
                           ? "superseded by a later command: "
                           : "transfer failed: ";
    return what + Quoted(serialNumber);
}

// The error a waiting request is answered with, or null for done.
const char* ErrorOf(HeldSwitch::Outcome outcome) {
    // Done needs no error, and Waiting has no answer yet; both give null.
    switch (outcome) {
    case HeldSwitch::Outcome::Done:
    case HeldSwitch::Outcome::Waiting:
        return nullptr;
    case HeldSwitch::Outcome::Superseded:
        return OwnerBus::ErrorSuperseded;
    case HeldSwitch::Outcome::Failed:
        return OwnerBus::ErrorTransferFailed;
    case HeldSwitch::Outcome::Lost:
        return OwnerBus::ErrorNotConnected;
    }
    // Reached only for a value outside the listed outcomes, which falls back to a transfer
    // failure.
    return OwnerBus::ErrorTransferFailed;
}

// The answer of a request that may wait: its reply once the owner core settled it, with the
// value when it is valid, else with none.
HeldSwitch::Answer ReplyWhenSettled(const QDBusMessage& caller,
                                    std::shared_ptr<const QVariant> value) {
    // The caller's message is captured so a later answer can reply to this very call. The value is
    // shared rather than captured as it is, so what Command or StartTimed stores after handing
    // this over is what the reply carries. An error reply names the call's first argument.
    return [caller, value](HeldSwitch::Outcome outcome) {
        const char* error = ErrorOf(outcome);
        QDBusConnection::sessionBus().send(
            error ? caller.createErrorReply(
                        error, ErrorText(error, caller.arguments().value(0).toString()))
            : value->isValid() ? caller.createReply(*value)
                               : caller.createReply());
    };
}

// The holder of a bus name as far as the bus tells: its process, command and user.
QString HolderOf(QDBusConnectionInterface* names, const QString& name) {
    // Both the process and the user must be known; if either query fails, the holder goes unnamed.
    const QDBusReply<uint> pid = names->servicePid(name);
    const QDBusReply<uint> uid = names->serviceUid(name);
    if (!pid.isValid() || !uid.isValid())
        return "a process the bus does not name";
    const std::string command = ProcessName(static_cast<pid_t>(pid.value()));
    return QString("process %1 (%2) of user %3")
        .arg(pid.value())
        .arg(BusText(command.empty() ? "?" : Printable(command)))
        .arg(uid.value());
}

} // namespace

// The field order here and in the reader below must match: serial number, display name, connected,
// on.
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

// The service is a child of the switch list and goes with it. The watcher has no connection until
// Register gives it one.
SessionBusService::SessionBusService(UsedSwitches* switches,
                                     std::function<void()> showSettingsDialog)
    : QObject(switches), Switches(*switches), ShowSettingsDialog(std::move(showSettingsDialog)),
      Borrowers(new QDBusServiceWatcher(this)) {
    // The types are registered before the adaptor exists, so the switch list it serves can be
    // marshalled.
    qDBusRegisterMetaType<ServedSwitch>();
    qDBusRegisterMetaType<QList<ServedSwitch>>();
    new SessionBusAdaptor(this);
    // Only departures are watched: a borrower that leaves the bus has its loans returned.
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
    // Returns false on three failures: no bus, the object cannot be exported, or the name request
    // fails. In the last case the object is unexported again.
    if (!bus.isConnected() ||
        !bus.registerObject(OwnerBus::Path, this, QDBusConnection::ExportAdaptors))
        return false;
    // The watcher works only from here on, once the object is on the bus.
    Borrowers->setConnection(bus);
    // libdbus stops reading once the messages it holds pass 63 MiB, and Qt cannot make it read
    // again from its own thread: one large call would leave the service deaf for good. A
    // message bus passes no message this large.
    dbus_connection_set_max_received_size(static_cast<DBusConnection*>(bus.internalPointer()),
                                          INT_MAX);
    // Heard before the name is taken, which is what makes the other program let go.
    bus.connect(QString(), OwnerBus::HandOverPath, OwnerBus::HandOverInterface,
                OwnerBus::SwitchLetGo, this, SLOT(OnSwitchLetGo(QString)));
    // QueueService with DontAllowReplacement puts this connection in line when another program
    // holds the name, so it gets the name once that one frees it. No later request can take the
    // name away.
    QDBusConnectionInterface* names = bus.interface();
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        names->registerService(OwnerBus::Name, QDBusConnectionInterface::QueueService,
                               QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid()) {
        bus.unregisterObject(OwnerBus::Path);
        return false;
    }
    // Any reply other than queued means the name is held now.
    if (reply.value() == QDBusConnectionInterface::ServiceQueued)
        NameTaken();
    return true;
}

void SessionBusService::NameTaken() {
    QDBusConnectionInterface* names = QDBusConnection::sessionBus().interface();
    Log(LogLevel::Warning,
        QString("the session bus name %1 is held by %2: other programs cannot reach the "
                "switches through Pellora until it is freed, then Pellora takes it")
            .arg(OwnerBus::Name, HolderOf(names, OwnerBus::Name))
            .toStdString());
    // The bus announces every name that is taken, so only this service's name is logged. The
    // connection lasts as long as the service.
    connect(names, &QDBusConnectionInterface::serviceRegistered, this, [](const QString& name) {
        if (name == OwnerBus::Name)
            Log(LogLevel::Notice,
                QString("took the session bus name %1").arg(OwnerBus::Name).toStdString());
    });
}

bool SessionBusService::Bounded(const QString& serialNumber) {
    // Both limits apply: at most 126 characters and at most 126 UTF-8 bytes. For example, 100
    // copies of "é" make 100 characters but 200 bytes, and are rejected.
    if (serialNumber.size() <= LongestSerialNumber &&
        serialNumber.toUtf8().size() <= LongestSerialNumber)
        return true;
    sendErrorReply(QDBusError::InvalidArgs, QString("a serial number has at most %1 bytes: %2")
                                                .arg(LongestSerialNumber)
                                                .arg(Quoted(serialNumber)));
    return false;
}

// Returns -1 only after an error reply has been sent, so callers just return.
int SessionBusService::UsedSwitchIndex(const QString& serialNumber) {
    if (!Bounded(serialNumber))
        return -1;
    const int index = Switches.IndexOf(serialNumber.toStdString());
    if (index < 0)
        SendError(OwnerBus::ErrorNotUsed, serialNumber);
    return index;
}

int SessionBusService::OpenSwitchIndex(const QString& serialNumber) {
    const int index = UsedSwitchIndex(serialNumber);
    // A switch in the list whose HeldSwitch reports not Held gets NotConnected, and the result is
    // -1.
    if (index >= 0 && !Switches[index].Held->Held()) {
        SendError(OwnerBus::ErrorNotConnected, serialNumber);
        return -1;
    }
    return index;
}

QList<ServedSwitch> SessionBusService::ListSwitches() {
    QList<ServedSwitch> served;
    // A switch that is not held is listed under its serial number as its name, not connected and
    // off. An open switch whose state cannot be read also shows as off.
    for (size_t i = 0; i < Switches.Count(); ++i) {
        HeldSwitch& held = *Switches[i].Held;
        const bool open = held.Held();
        served.append({BusText(held.SerialNumber()),
                       open ? DisplayName(held) : BusText(held.SerialNumber()), open,
                       open && Switches.State(i).value_or(false)});
    }
    return served;
}

// An unknown switch answers false rather than an error; only an over-long serial number gets an
// error reply.
bool SessionBusService::Holds(const QString& serialNumber) {
    if (!Bounded(serialNumber))
        return false;
    const int index = Switches.IndexOf(serialNumber.toStdString());
    return index >= 0 && Switches[index].Held->Held();
}

bool SessionBusService::GetState(const QString& serialNumber) {
    const int index = OpenSwitchIndex(serialNumber);
    if (index < 0)
        return false;
    const std::optional<bool> on = Switches.State(index);
    // A state that cannot be read sends a transfer error reply.
    if (!on)
        SendError(OwnerBus::ErrorTransferFailed, serialNumber);
    return on.value_or(false);
}

void SessionBusService::SetState(const QString& serialNumber, bool on) {
    const int index = OpenSwitchIndex(serialNumber);
    // Any reply comes from Command: at once, delayed, or as an error.
    if (index >= 0)
        Command(index, on ? SwitchCommand::On : SwitchCommand::Off);
}

bool SessionBusService::Toggle(const QString& serialNumber) {
    const int index = OpenSwitchIndex(serialNumber);
    return index >= 0 && Command(index, SwitchCommand::Toggle);
}

bool SessionBusService::Command(int index, SwitchCommand command) {
    // The message is taken before calling the switch list, so a delayed answer replies to this
    // call.
    const QDBusMessage caller = message();
    // Known once the command is taken; the answer comes later.
    const auto target = std::make_shared<QVariant>();
    const HeldSwitch::CommandResult result =
        Switches.Command(index, command, ReplyWhenSettled(caller, target));
    // Only Toggle replies with the target state; On and Off leave the value invalid and reply with
    // no arguments.
    if (command == SwitchCommand::Toggle)
        *target = result.Target;
    if (result.Result == HeldSwitch::Outcome::Waiting)
        setDelayedReply(true);
    else if (const char* error = ErrorOf(result.Result))
        SendError(error, caller.arguments().value(0).toString());
    return result.Target;
}

uint SessionBusService::Cycle(const QString& serialNumber, uint offMs) {
    return StartTimed(serialNumber, HeldSwitch::TimedAction::Cycle, offMs);
}

uint SessionBusService::SwitchOnFor(const QString& serialNumber, uint onMs) {
    return StartTimed(serialNumber, HeldSwitch::TimedAction::OnFor, onMs);
}

uint SessionBusService::StartTimed(const QString& serialNumber, HeldSwitch::TimedAction action,
                                   uint ms) {
    const int index = OpenSwitchIndex(serialNumber);
    if (index < 0)
        return 0;
    // Zero passes; only times above LongestTimedActionTime are rejected.
    if (ms > LongestTimedActionTime.count()) {
        sendErrorReply(
            QDBusError::InvalidArgs,
            QString("a time is at most %1 ms: %2").arg(LongestTimedActionTime.count()).arg(ms));
        return 0;
    }
    const QDBusMessage caller = message();
    const auto carriedOut = std::make_shared<QVariant>();
    const HeldSwitch::TimedResult result = Switches.StartTimed(
        index, action, std::chrono::milliseconds(ms), ReplyWhenSettled(caller, carriedOut));
    *carriedOut = uint(result.Time.count());
    if (result.Result == HeldSwitch::Outcome::Waiting)
        setDelayedReply(true);
    else if (const char* error = ErrorOf(result.Result))
        SendError(error, serialNumber);
    return uint(result.Time.count());
}

void SessionBusService::SendError(const char* error, const QString& serialNumber) {
    sendErrorReply(error, ErrorText(error, serialNumber));
}

QString SessionBusService::GetName(const QString& serialNumber) {
    const int index = OpenSwitchIndex(serialNumber);
    if (index < 0)
        return QString();
    // The stored name is Windows-1252 text and is converted before becoming a QString.
    return QString::fromStdString(Windows1252ToUtf8(Switches[index].Held->StoredName()));
}

void SessionBusService::Release(const QString& serialNumber) {
    const int index = OpenSwitchIndex(serialNumber);
    // A loan is recorded only when the switch list agrees to lend.
    if (index < 0 || !Switches.Lend(index))
        return;
    // The loan is kept under the sender's bus name, so only that sender can reclaim it, and its
    // departure returns it.
    const QString borrower = message().service();
    Loans.append({borrower, serialNumber});
    Borrowers->addWatchedService(borrower);
    // A caller that did not wait for the answer may have left before the watch began.
    if (!connection().interface()->isServiceRegistered(borrower))
        BorrowerLeft(borrower);
}

void SessionBusService::Reclaim(const QString& serialNumber) {
    if (!Bounded(serialNumber))
        return;
    // Only a loan made to this very caller for this serial number is returned.
    for (int loan = 0; loan < Loans.size(); ++loan)
        if (Loans[loan] == qMakePair(message().service(), serialNumber)) {
            ReturnLoan(loan);
            return;
        }
    sendErrorReply(OwnerBus::ErrorNotUsed, "not lent to the caller: " + Quoted(serialNumber));
}

void SessionBusService::ShowSettings() {
    ShowSettingsDialog();
}

void SessionBusService::ReturnLoan(int loan) {
    // The loan is removed first; its switch is reclaimed only if it is still in the list.
    const auto [borrower, serialNumber] = Loans.takeAt(loan);
    const int index = Switches.IndexOf(serialNumber.toStdString());
    if (index >= 0)
        Switches.Reclaim(index);
    // The watch stays while the borrower holds other loans. A borrower with two switches keeps it
    // after returning one.
    if (std::none_of(Loans.begin(), Loans.end(),
                     [&borrower = borrower](const auto& other) { return other.first == borrower; }))
        Borrowers->removeWatchedService(borrower);
}

void SessionBusService::OnSwitchLetGo(const QString& serialNumber) {
    // A signal gets no reply, so an over-long serial number is dropped silently.
    if (serialNumber.size() <= LongestSerialNumber)
        Switches.LetGoElsewhere(serialNumber.toStdString());
}

void SessionBusService::BorrowerLeft(const QString& borrower) {
    // The loop runs backwards because ReturnLoan removes entries; a forward loop would skip the
    // entry after each one removed.
    for (int loan = Loans.size() - 1; loan >= 0; --loan)
        if (Loans[loan].first == borrower)
            ReturnLoan(loan);
}

} // namespace pellora
