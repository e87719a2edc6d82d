// SPDX-License-Identifier: GPL-3.0-or-later
// The tray application: its notification icon and menus, the used switches it holds for as
// long as it runs, the configuration dialog, and the start-up and shutdown sequences.
#pragma once

#include "tray/tray_icon.h"
#include "tray/tray_settings.h"

#include <QIcon>
#include <QObject>

class QAction;
class QMenu;
class QTimer;

namespace pellora {

class AboutDialog;
class DeviceListener;
class SettingsDialog;
class UsedSwitches;
class WelcomeWindow;

class TrayController : public QObject {
    Q_OBJECT
public:
    // Loads the settings, opens the used switches and shows the icon.
    TrayController();
    ~TrayController() override;

    TraySettings Settings;
    UsedSwitches* Switches;
    SettingsDialog* Dialog;
    TrayIcon* Icon;

    // The icon's images: one switch on, off or not connected, or several switches.
    QIcon ImageSeveral, ImageOn, ImageOff, ImageDisconnected;
    QMenu* CommandMenu; // the right click's menu
    QAction* ConfigureEntry;
    QAction* AboutEntry;
    QAction* ExitEntry;
    QMenu* SwitchMenu; // the left click's menu, of the used switches
    // The icon's own menu on trays that draw it themselves: the entries of both menus.
    QMenu* HostMenu;

    QTimer* WelcomeTimer;
    // Null until first shown.
    AboutDialog* About = nullptr;
    WelcomeWindow* Welcome = nullptr;

    void OnConfigureChosen();
    // The dialog asked for outside the program (a second start, a notification): shown as
    // Configure shows it, and given the keyboard.
    void OnSettingsRequested();
    void OnAboutChosen();
    // Stores the states, applies the end states, and saves the settings, offering to retry a
    // refused save; then ends the program.
    void OnExitChosen();
    void OnTrayIconClicked(TrayIcon::Click click);
    void OnDeviceChange();

private:
    DeviceListener* DeviceChanges;

    void BuildMenus();
    void RebuildHostMenu();
    void ShowTrayState(bool adding);
    void ShowSoleSwitch(bool on);
    void OnSwitchConnectionChanged();
    void OnDialogClosed();
    void OnWelcomeTimer();
    void ShowNoSwitchNotice();
    void SaveSettings();
};

} // namespace pellora
