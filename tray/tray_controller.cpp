// SPDX-License-Identifier: GPL-3.0-or-later
#include "tray/tray_controller.h"

#include "devlib/installed_switches.h"
#include "platform/device_listener.h"
#include "platform/window_activation.h"
#include "tray/about_dialog.h"
#include "tray/app_constants.h"
#include "tray/settings_dialog.h"
#include "tray/used_switches.h"
#include "tray/welcome_window.h"
#include "widgets/artwork.h"
#include "widgets/form_helpers.h"
#include "widgets/message_dialog.h"
#include "widgets/window_position.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QTimer>

#include <cstdio>

namespace pellora {

namespace {

const char* const NoSwitchNotice = "No Pellora used by this application!\n"
                                   "Please choose configuration to add installed switches.\n";

} // namespace

// The order of steps counts: UsedSwitches fills SwitchMenu, so BuildMenus comes first, and the
// dialog is built on *Switches, so it comes after them. Settings reaches UsedSwitches by reference
// before Load, and the switches read it only when opened, which is after Load.
TrayController::TrayController() {
    BuildMenus();
    Switches = new UsedSwitches(SwitchMenu, Settings, this);
    connect(Switches, &UsedSwitches::EntriesChanged, this, &TrayController::RebuildHostMenu);
    connect(Switches, &UsedSwitches::SoleSwitchSet, this, &TrayController::ShowSoleSwitch);
    connect(Switches, &UsedSwitches::SwitchConnectionChanged, this,
            &TrayController::OnSwitchConnectionChanged);
    Dialog = new SettingsDialog(*Switches);
    connect(Dialog, &SettingsDialog::AboutRequested, this, &TrayController::OnAboutChosen);
    connect(Dialog, &SettingsDialog::Closed, this, &TrayController::OnDialogClosed);
    // The icon belongs to the dialog's window, as the notices do.
    Icon = new TrayIcon(Dialog);
    connect(Icon, &TrayIcon::Clicked, this, &TrayController::OnTrayIconClicked);
    ImageSeveral = TrayImage(TrayImageKind::Several);
    ImageOn = TrayImage(TrayImageKind::On);
    ImageOff = TrayImage(TrayImageKind::Off);
    ImageDisconnected = TrayImage(TrayImageKind::Disconnected);
    WelcomeTimer = new QTimer(this);
    // QTimer repeats by default; OnWelcomeTimer stops it at its first timeout, so the welcome
    // window comes once, about a second after start-up, and only when the settings ask for it.
    WelcomeTimer->setInterval(1000);
    connect(WelcomeTimer, &QTimer::timeout, this, &TrayController::OnWelcomeTimer);
    DeviceChanges = new DeviceListener(PelloraVendorId, PelloraProductId, this);
    connect(DeviceChanges, &DeviceListener::DeviceChanged, this, &TrayController::OnDeviceChange);

    Settings.Load();
    // Each problem Load replaced by a default is reported on stderr, one line per warning, and
    // start-up goes on.
    for (const std::string& warning : Settings.Warnings)
        std::fprintf(stderr, "Pellora: %s\n", warning.c_str());
    Dialog->move(OnScreenPosition(QPoint(Settings.WindowLeft, Settings.WindowTop), Dialog->size()));
    Dialog->InstalledSwitches = ReadInstalledSwitches();
    // Switches open in the order of the settings file; a serial number without a record gets the
    // empty presets, both states Unchanged.
    for (const std::string& serialNumber : Settings.UsedSwitches) {
        const SwitchPresets presets = Settings.FindPresets(serialNumber);
        Switches->Open(serialNumber, presets.StartState, presets.EndState);
    }
    // Must follow the opening loop: recorded steps are matched by serial number to the switches
    // held now, so a step whose switch was not yet opened would be dropped.
    Switches->ResumeRecordedSteps();
    if (Switches->IsEmpty())
        ShowNoSwitchNotice();
    // true adds the icon and hands it HostMenu; every later call passes false and only updates
    // image and tip.
    ShowTrayState(true);
    if (Settings.ShowWelcomeAtStart)
        WelcomeTimer->start();
}

// The menus and the dialog have no parent and are deleted here, the icon with the dialog, its
// parent; Switches, WelcomeTimer and DeviceChanges are children of this object and go after this
// body. About and Welcome stay null when never shown, and deleting null does nothing.
TrayController::~TrayController() {
    delete Welcome;
    delete About;
    delete Dialog;
    delete HostMenu;
    delete SwitchMenu;
    delete CommandMenu;
}

void TrayController::BuildMenus() {
    // Menus are windows of their own; the controller deletes them.
    CommandMenu = new QMenu();
    ConfigureEntry =
        CommandMenu->addAction("&Configure...", this, &TrayController::OnConfigureChosen);
    AboutEntry = CommandMenu->addAction("&About...", this, &TrayController::OnAboutChosen);
    CommandMenu->addSeparator();
    ExitEntry = CommandMenu->addAction("E&xit", this, &TrayController::OnExitChosen);
    SwitchMenu = new QMenu();
    HostMenu = new QMenu();
    // Before a host draws the menu, every entry is brought up to its switch's current state.
    connect(HostMenu, &QMenu::aboutToShow, this, [this] { Switches->RefreshEntries(); });
    RebuildHostMenu();
}

// HostMenu shows the very actions of the other two menus, which own them, so clear only drops them
// from HostMenu. With two switches it lists both entries, a separator, Configure, About, a
// separator and Exit; with none, only the commands.
void TrayController::RebuildHostMenu() {
    HostMenu->clear();
    HostMenu->addActions(SwitchMenu->actions());
    if (!SwitchMenu->isEmpty())
        HostMenu->addSeparator();
    HostMenu->addActions(CommandMenu->actions());
}

void TrayController::OnWelcomeTimer() {
    WelcomeTimer->stop();
    BuiltOnce(Welcome, Settings)->show();
}

// The used list is rebuilt from the switches in their present order, and their presets stored,
// before CloseAll forgets them; CloseAll applies each end state.
void TrayController::OnExitChosen() {
    Settings.UsedSwitches.clear();
    for (UsedSwitch& used : *Switches) {
        const HeldSwitch& held = *used.Held;
        Settings.StorePresets(
            {held.SerialNumber(), held.Settings().StartState, held.Settings().EndState});
        Settings.UsedSwitches.push_back(held.SerialNumber());
    }
    Switches->CloseAll();
    Icon->Remove();
    if (WindowPositionsKnown()) {
        Settings.WindowLeft = Dialog->x();
        Settings.WindowTop = Dialog->y();
    }
    SaveSettings();
    delete Dialog->NoticeDialog;
    Dialog->NoticeDialog = nullptr;
    Dialog->close();
    QCoreApplication::quit();
}

// A refused save keeps the file as it was and the settings in memory: say so while the user
// can still make the file writable and try again.
void TrayController::SaveSettings() {
    // Loops until Save succeeds or the user gives up; each refusal beeps and asks again.
    for (;;) {
        try {
            Settings.Save();
            return;
        } catch (const std::exception& error) {
            QApplication::beep();
            const QString text = QString("The settings could not be saved:\n%1\n"
                                         "The file keeps its earlier contents.\n"
                                         "Retry, or Cancel to exit without saving.\n")
                                     .arg(QString::fromLocal8Bit(error.what()));
            // Any answer but Retry ends the loop without saving.
            if (Dialog->Notice()->ShowMessage(AppName, text, MessageDialog::Icon::Error,
                                              MessageDialog::Button::Retry |
                                                  MessageDialog::Button::Cancel) !=
                MessageDialog::Result::Retry) {
                // The writes before the refused one must not reach the file later either.
                Settings.Discard();
                return;
            }
        }
    }
}

// Switches follow the change first, so refreshed lists show their new connections. The installed
// list is read again only while the dialog is visible; OnConfigureChosen reads it anew at each
// opening.
void TrayController::OnDeviceChange() {
    Switches->FollowDeviceChange();
    // A switch plugged in now is offered at once.
    if (Dialog->isVisible()) {
        Dialog->InstalledSwitches = ReadInstalledSwitches();
        Dialog->RefreshLists();
    }
}

// No switch: the disconnected image and an empty tip, so no tooltip. One held switch: on or off, a
// state it does not report shown as off, with its name as tip. One not held: disconnected with the
// application name. Several: the several image.
void TrayController::ShowTrayState(bool adding) {
    QIcon image = ImageDisconnected;
    QString tip;
    if (Switches->Count() == 1) {
        HeldSwitch& held = *(*Switches)[0].Held;
        if (held.Held()) {
            image = Switches->State(0).value_or(false) ? ImageOn : ImageOff;
            tip = DisplayName(held);
        } else {
            tip = AppName;
        }
    } else if (Switches->Count() > 1) {
        image = ImageSeveral;
        tip = AppName;
    }
    if (adding)
        Icon->Show(image, tip, HostMenu);
    else
        Icon->Update(image, tip);
}

void TrayController::ShowSoleSwitch(bool on) {
    Icon->Update(on ? ImageOn : ImageOff, DisplayName(*(*Switches)[0].Held));
}

// A switch opened or closed by a device change or a loan.
void TrayController::OnSwitchConnectionChanged() {
    if (Switches->Count() == 1)
        ShowTrayState(false);
    if (Dialog->isVisible())
        Dialog->RefreshLists();
}

void TrayController::OnTrayIconClicked(TrayIcon::Click click) {
    if (Dialog->isVisible()) {
        Dialog->raise();
        Dialog->activateWindow();
    }
    // Both menus open with their right edge at the cursor.
    const auto popUp = [](QMenu* menu) {
        // With the cursor at x 900 and a menu 200 wide, the menu opens at x 700.
        menu->popup(QCursor::pos() - QPoint(menu->sizeHint().width(), 0));
    };
    if (click == TrayIcon::Click::Right) {
        popUp(CommandMenu);
    } else if (click == TrayIcon::Click::Left) {
        if (Switches->Count() == 1) {
            Switches->ToggleSoleSwitch();
        } else if (Switches->Count() > 1) {
            // The check marks are read from the switches just before the menu opens; a switch that
            // does not answer shows unchecked.
            for (size_t i = 0; i < Switches->Count(); ++i)
                (*Switches)[i].Entry->setChecked(Switches->State(i).value_or(false));
            popUp(SwitchMenu);
        }
    }
}

void TrayController::ShowNoSwitchNotice() {
    QApplication::beep();
    Dialog->Notice()->ShowMessage(AppName, NoSwitchNotice, MessageDialog::Icon::Information,
                                  MessageDialog::Button::Ok);
}

void TrayController::OnConfigureChosen() {
    Dialog->Build();
    Dialog->InstalledSwitches = ReadInstalledSwitches();
    Dialog->RefreshLists();
    Dialog->show();
    Dialog->raise();
    Dialog->activateWindow();
}

void TrayController::OnSettingsRequested() {
    OnConfigureChosen();
    ActivateAtUserRequest(Dialog->windowHandle());
}

void TrayController::OnAboutChosen() {
    BuiltOnce(About)->exec();
}

// Switches added or removed in the dialog change the icon, so it is shown anew; with none left the
// notice comes again.
void TrayController::OnDialogClosed() {
    if (Switches->IsEmpty())
        ShowNoSwitchNotice();
    ShowTrayState(false);
}

} // namespace pellora
