// SPDX-License-Identifier: GPL-3.0-or-later
// Entry point of the tray application: one instance per user session.
#include "access/owner_bus.h"
#include "platform/desktop_notification.h"
#include "platform/notification_area.h"
#include "platform/single_instance.h"
#include "platform/termination_requests.h"
#include "tray/app_constants.h"
#include "tray/session_bus_service.h"
#include "tray/tray_controller.h"
#include "widgets/message_dialog.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QSessionManager>

#include <exception>
#include <memory>

namespace pellora {

namespace {

// The end of the desktop session runs the shutdown of Exit. An X11 session manager's quit
// request, like any other quit of the application object, ends the event loop; the desktop's
// autostart entry starts the program at the next log-in, so the session must not restart it
// as well.
void HandleSessionEnd(TrayController* controller) {
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, controller,
                     &TrayController::OnExitChosen);
    QObject::connect(qApp, &QGuiApplication::saveStateRequest, [](QSessionManager& manager) {
        manager.setRestartHint(QSessionManager::RestartNever);
    });
}

// Without a notification area no icon leads to the running instance: a second start opens
// its configuration dialog instead. False when the running instance cannot be reached.
bool ShowRunningInstanceSettings() {
    const QDBusMessage showSettings = QDBusMessage::createMethodCall(
        OwnerBus::Name, OwnerBus::Path, OwnerBus::Interface, OwnerBus::ShowSettings);
    return QDBusConnection::sessionBus().call(showSettings).type() == QDBusMessage::ReplyMessage;
}

// Without a notification area nothing shows that the program runs: the desktop's notification
// service says so, and how to reach the dialog. An area that comes after all withdraws it; the
// watch returned does that.
std::unique_ptr<NotificationAreaWatch> AnnounceWithoutNotificationArea(TrayController* tray) {
    if (NotificationAreaPresent())
        return nullptr;
    auto* notification = new DesktopNotification(tray);
    QObject::connect(notification, &DesktopNotification::ActionChosen, tray,
                     &TrayController::OnSettingsRequested);
    notification->Show("Pellora is running",
                       "Pellora controls your switches, but this desktop shows no notification "
                       "area for its icon. To open its configuration, choose Configure here or "
                       "start Pellora again.",
                       "Configure");
    return WatchForNotificationArea([notification] { notification->Close(); });
}

} // namespace

} // namespace pellora

int main(int argc, char** argv) {
    using namespace pellora;
    const SingleInstanceLock instanceLock("PLWTNA");
    QApplication application(argc, argv);
    if (!instanceLock.IsHeld()) {
        if (!NotificationAreaPresent() && ShowRunningInstanceSettings())
            return 0;
        QApplication::beep();
        MessageDialog hint;
        hint.ShowMessage("Hint", "Pellora is still running!", MessageDialog::Icon::Information,
                         MessageDialog::Button::Ok);
        return 0;
    }
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(AppName);
    // Lets Wayland compositors match the windows to the installed desktop entry.
    QGuiApplication::setDesktopFileName("pellora");
    std::unique_ptr<TrayController> controller;
    try {
        controller = std::make_unique<TrayController>();
        TrayController* const tray = controller.get();
        // Without a session bus the tray runs as before, only unseen by other programs.
        (new SessionBusService(tray->Switches, [tray] {
            tray->OnSettingsRequested();
        }))->Register();
        const std::unique_ptr<NotificationAreaWatch> areaWatch =
            AnnounceWithoutNotificationArea(tray);
        // A request to end the process (log-out on Wayland, shut-down, kill) ends the program
        // as Exit does: end states applied, settings saved.
        WatchTerminationRequests(qApp, [&controller] { controller->OnExitChosen(); });
        HandleSessionEnd(controller.get());
        QApplication::exec();
    } catch (const std::exception& error) {
        MessageDialog message;
        message.ShowMessage(AppName, QString::fromLocal8Bit(error.what()),
                            MessageDialog::Icon::Error, MessageDialog::Button::Ok);
    }
    return 0;
}
