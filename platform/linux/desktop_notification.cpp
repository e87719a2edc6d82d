// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/desktop_notification.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QVariantMap>

namespace pellora {

namespace {

const char* const Service = "org.freedesktop.Notifications";
const char* const Path = "/org/freedesktop/Notifications";
const char* const Interface = "org.freedesktop.Notifications";
const char* const ActionKey = "open";

QDBusMessage Call(const char* method) {
    return QDBusMessage::createMethodCall(Service, Path, Interface, method);
}

} // namespace

// The subscriptions receive these signals for every notification on the bus, and the slots keep
// only those with this object's Id.
DesktopNotification::DesktopNotification(QObject* parent) : QObject(parent) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.connect(Service, Path, Interface, "ActionInvoked", this,
                SLOT(OnActionInvoked(uint, QString)));
    bus.connect(Service, Path, Interface, "NotificationClosed", this,
                SLOT(OnNotificationClosed(uint)));
}

void DesktopNotification::Show(const QString& summary, const QString& body,
                               const QString& actionLabel) {
    QDBusMessage notify = Call("Notify");
    // The desktop entry lets the desktop show the program's name and icon with it.
    const QVariantMap hints{{"desktop-entry", QGuiApplication::desktopFileName()}};
    // The freedesktop Notify arguments, in order: application name, the id to replace (0 asks for
    // a new one), an empty icon, summary, body, actions as key and label pairs, hints, and -1 for
    // the server's default timeout.
    notify << QGuiApplication::applicationName() << Id << QString() << summary << body
           << QStringList{ActionKey, actionLabel} << hints << -1;
    // Asynchronous: a service that is slow to answer never holds up the program.
    auto* watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(notify), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* call) {
                const QDBusPendingReply<uint> reply = *call;
                // An invalid reply, for example when no service runs, leaves Id as it was.
                if (reply.isValid())
                    Id = reply.value();
                call->deleteLater();
            });
}

void DesktopNotification::Close() {
    if (Id == 0)
        return;
    QDBusMessage close = Call("CloseNotification");
    close << Id;
    QDBusConnection::sessionBus().send(close);
    // Id is cleared without waiting for an answer, so the next Show asks for a new notification
    // instead of replacing this one.
    Id = 0;
}

void DesktopNotification::OnActionInvoked(uint id, const QString& actionKey) {
    // The id != 0 test keeps a signal carrying id 0 from matching while no notification is shown.
    if (id == Id && id != 0 && actionKey == ActionKey)
        emit ActionChosen();
}

void DesktopNotification::OnNotificationClosed(uint id) {
    // After the service closes the notification, for example when the user dismisses it, Close
    // sends nothing and the next Show does not ask to replace it.
    if (id == Id)
        Id = 0;
}

} // namespace pellora
