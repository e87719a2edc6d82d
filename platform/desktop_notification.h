// SPDX-License-Identifier: GPL-3.0-or-later
// A message in the desktop's own notification list, for what a program must say without a
// window of its own. The Linux one is linux/desktop_notification.cpp: the freedesktop
// notification service on the session bus.
#pragma once

#include <QObject>
#include <QString>

namespace pellora {

class DesktopNotification : public QObject {
    Q_OBJECT
public:
    explicit DesktopNotification(QObject* parent = nullptr);

    // Sends the notification with one action, replacing the one this object sent before.
    // Where no notification service runs, nothing is shown and nothing waits for it.
    void Show(const QString& summary, const QString& body, const QString& actionLabel);
    // Withdraws it, if it is still shown.
    void Close();

signals:
    // The user chose the notification's action.
    void ActionChosen();

private slots:
    void OnActionInvoked(uint id, const QString& actionKey);
    void OnNotificationClosed(uint id);

private:
    uint Id = 0; // the service's number for the notification shown; 0 while none is
};

} // namespace pellora
