// SPDX-License-Identifier: GPL-3.0-or-later
// Entry point of the tray application: one instance per user session.
#include "access/owner_bus.h"
#include "platform/desktop_notification.h"
#include "platform/notification_area.h"
#include "platform/single_instance.h"
#include "platform/termination_requests.h"
#include "tray/about_dialog.h"
#include "tray/app_constants.h"
#include "tray/session_bus_service.h"
#include "tray/tray_controller.h"
#include "tray/welcome_window.h"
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
void HandleSessionEnd() {
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, FormMain, &TrayController::Exit1Click);
    QObject::connect(qApp, &QGuiApplication::saveStateRequest, [](QSessionManager& manager) {
        manager.setRestartHint(QSessionManager::RestartNever);
    });
}

// Without a notification area no icon leads to the running instance: a second start opens
// its configuration dialog instead. False when the running instance cannot be reached.
bool ShowRunningInstanceSettings() {
    const QDBusMessage showSettings = QDBusMessage::createMethodCall(
        OwnerBus::Name, OwnerBus::Path, OwnerBus::Interface, "ShowSettings");
    return QDBusConnection::sessionBus().call(showSettings).type() == QDBusMessage::ReplyMessage;
}

// Without a notification area nothing shows that the program runs: the desktop's notification
// service says so, and how to reach the dialog. An area that comes after all withdraws it; the
// watch returned does that.
std::unique_ptr<NotificationAreaWatch> AnnounceWithoutNotificationArea(SessionBusService* service) {
    if (NotificationAreaPresent())
        return nullptr;
    auto* notification = new DesktopNotification(FormMain);
    QObject::connect(notification, &DesktopNotification::ActionChosen, service,
                     &SessionBusService::ShowSettings);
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
        hint.ShowMessageDialog("Hint", "Pellora is still running!", mtInformation, mbOK);
        return 0;
    }
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(AppName);
    // Lets Wayland compositors match the windows to the installed desktop entry.
    QGuiApplication::setDesktopFileName("pellora");
    try {
        // FormAbout and FormInfo are built by the main form when first shown.
        FormMain = new TrayController();
        // Without a session bus the tray runs as before, only unseen by other programs.
        auto* service = new SessionBusService(FormMain);
        service->Register();
        const std::unique_ptr<NotificationAreaWatch> areaWatch =
            AnnounceWithoutNotificationArea(service);
        // A request to end the process (log-out on Wayland, shut-down, kill) ends the program
        // as Exit does: end states applied, settings saved.
        WatchTerminationRequests(qApp, [] { FormMain->Exit1Click(); });
        HandleSessionEnd();
        QApplication::exec();
    } catch (const std::exception& error) {
        MessageDialog message;
        message.ShowMessageDialog(AppName, QString::fromLocal8Bit(error.what()), mtError, mbOK);
    }
    delete FormInfo;
    delete FormAbout;
    delete FormMain;
    return 0;
}
