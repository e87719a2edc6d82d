// SPDX-License-Identifier: GPL-3.0-or-later
// Unit UnitMain: the main form. It is the hidden owner of the notification icon and its
// menus, holds one connection to every used switch for as long as the program runs, and is
// itself the configuration dialog, shown by "Configure..." and hidden by its Close button.
// The dialog's widgets are built when it is first shown: most sessions never show it.
#pragma once

#include "devlib/switch_connection.h"

#include <QDialog>
#include <QGroupBox>
#include <QIcon>

#include <string>
#include <vector>

class QAction;
class QButtonGroup;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QStatusBar;
class QTimer;

namespace pellora {

class DeviceListener;
class MessageDialog;

// A group of radio items whose ItemIndex is -1 while none is selected.
class RadioGroup : public QGroupBox {
    Q_OBJECT
public:
    RadioGroup(const QString& caption, const QStringList& items, const QRect& place,
               QWidget* parent);
    int ItemIndex() const;
    void SetItemIndex(int index);

signals:
    void Click(); // the user chose an item

private:
    QButtonGroup* Items;
};

class TrayController : public QDialog {
    Q_OBJECT
public:
    explicit TrayController(QWidget* owner = nullptr);
    ~TrayController() override;

    // The configuration dialog, null until BuildDialog.
    QFrame* Panel1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QListWidget* ListBoxAvail = nullptr;
    QListWidget* ListBoxUsed = nullptr;
    QPushButton* BitBtnAdd = nullptr;
    QPushButton* BitBtnRemove = nullptr;
    QFrame* Panel2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* LabelSN = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* LabelVendor = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* LabelProduct = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* LabelSerialNumber = nullptr;
    QLabel* Label9 = nullptr;
    QLabel* LabelFirmware = nullptr;
    QLabel* Label7 = nullptr;
    QLabel* LabelType = nullptr;
    QLabel* Label8 = nullptr;
    QLabel* LabelName = nullptr;
    QPushButton* BitBtnEdit = nullptr;
    RadioGroup* RadioGroupStartup = nullptr;
    RadioGroup* RadioGroupTerminate = nullptr;
    QFrame* Panel3 = nullptr; // the name editor
    QLineEdit* Edit1 = nullptr;
    QPushButton* BitBtnOk = nullptr;
    QPushButton* BitBtnCancel = nullptr;
    QPushButton* BitBtnAbout = nullptr;
    QPushButton* BitBtnClose = nullptr;
    QStatusBar* StatusBar1 = nullptr;

    // The notification icon's images and menus.
    QIcon Image1, ImageOn, ImageOff, ImageDis;
    QMenu* PopupMenuRight;
    QAction* Configure1;
    QAction* About1;
    QAction* N1;
    QAction* Exit1;
    QMenu* PopupMenuLeft;
    // The icon's own menu on trays that draw it themselves: the entries of both menus.
    QMenu* PopupMenuHost;

    QTimer* TimerInfo;
    MessageDialog* NoticeDialog = nullptr; // built when it first has something to say
    DeviceListener* DeviceChanges;

    // A used switch: its connection and its entry in PopupMenuLeft. Its row in ListBoxUsed is
    // its place in Switches.
    struct UsedSwitch {
        SwitchConnection Connection;
        QAction* Entry = nullptr;
    };
    // In the order of UsedSwitches, then of adding.
    std::vector<UsedSwitch> Switches;
    // Serial numbers of used switches lent to another program: device changes leave them be.
    std::vector<std::string> LentSwitches;
    // The installed-switch list as last read, for the list of switches to add.
    std::vector<std::string> InstalledSwitches;

    void FormCreate();
    // Builds the configuration dialog's widgets, once; "Configure..." does it before showing.
    void BuildDialog();
    // The shutdown sequence; the close is always allowed.
    void FormCloseQuery();
    void FormClose();
    void TimerInfoTimer();

    // Window messages.
    void TrayIconMessage(uint32_t id, int mouseMessage);
    void WMDeviceChange();

    // Used switches and switching.
    // The row of a used switch, or -1.
    int UsedIndex(const std::string& serialNumber) const;
    // Sets a used switch and shows it, as a click does; false when the switch did not answer.
    bool SetSwitchState(size_t index, bool on);
    // Closes a used switch, without its end state, until ReclaimSwitch: another program may
    // open it meanwhile. False when it is not open.
    bool LendSwitch(size_t index);
    // Opens a lent switch again, applying its start state; one that does not open yet is
    // tried again at the next device change, as an unplugged one.
    void ReclaimSwitch(size_t index);
    void OpenUsedSwitches();
    void AddSwitch(const std::string& serialNumber);
    void RemoveSwitch(int index);
    void SwitchSingleSwitch();
    void SwitchClick(QAction* sender);
    QString DisplayName(SwitchConnection& connection);
    static QString DisplayName(const std::string& serialNumber, const std::string& name);

    // Icon and menus.
    void ShowTrayState(bool adding);
    void Configure1Click();
    void About1Click();
    void Exit1Click();

    // The dialog.
    void RefreshLists();
    void ShowProperties();
    bool IsNotUsed(const std::string& serialNumber) const;
    void ListBoxAvailClick();
    void ListBoxUsedClick();
    void BitBtnAddClick();
    void BitBtnRemoveClick();
    void BitBtnEditClick();
    void BitBtnOkClick();
    void BitBtnCancelClick();
    void BitBtnAboutClick();
    void BitBtnCloseClick();
    void RadioGroupStartupClick();
    void RadioGroupTerminateClick();

signals:
    // A used switch was set, by whoever, and answered; its state as set.
    void SwitchStateChanged(const std::string& serialNumber, bool on);
    // A used switch was opened (with its start state applied) or closed.
    void SwitchConnectionChanged(const std::string& serialNumber, bool connected);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

public slots:
    // Esc cancels the name editor and does nothing else.
    void reject() override;

private:
    void BuildMenus();
    MessageDialog* Notice();
    // Opens a used switch and gives it its menu entry: the one path for start-up and adding.
    void OpenSwitch(const std::string& serialNumber, int8_t startState, int8_t endState);
    QAction* MakeSwitchEntry(SwitchConnection& connection);
    void ShowSwitchEntry(QAction* entry, SwitchConnection& connection);
    void ShowSwitch(size_t index);
    void RebuildHostMenu();
    void RefreshSwitchEntries();
    void ShowNoSwitchNotice();
    QString UsedItemText(SwitchConnection& connection);
    static QString UsedItemText(const std::string& serialNumber, const std::string& name);
    void ConnectClicks(QListWidget* list, void (TrayController::*handler)());

    QListWidget* PressedList = nullptr; // the list box under a mouse press now
    void HideNameEditor();
};

extern TrayController* FormMain;

} // namespace pellora
