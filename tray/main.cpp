// SPDX-License-Identifier: GPL-3.0-or-later
// Entry point of the tray application: one instance per user session.
#include "platform/single_instance.h"
#include "platform/termination_requests.h"
#include "tray/app_constants.h"
#include "tray/session_bus_service.h"
#include "tray/tray_controller.h"
#include "widgets/message_dialog.h"

#include <QApplication>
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

} // namespace

} // namespace pellora

int main(int argc, char** argv) {
    using namespace pellora;
    const SingleInstanceLock instanceLock("PLWTNA");
    QApplication application(argc, argv);
    if (!instanceLock.IsHeld()) {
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
        // Without a session bus the tray runs as before, only unseen by other programs.
        (new SessionBusService(controller->Switches))->Register();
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
