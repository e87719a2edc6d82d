// SPDX-License-Identifier: GPL-3.0-or-later
#include "tray/tray_controller.h"

#include "devlib/installed_switches.h"
#include "platform/device_listener.h"
#include "tray/about_dialog.h"
#include "tray/app_constants.h"
#include "tray/menu_text.h"
#include "tray/tray_icon.h"
#include "tray/tray_settings.h"
#include "tray/version_info.h"
#include "tray/welcome_window.h"
#include "widgets/artwork.h"
#include "widgets/form_helpers.h"
#include "widgets/message_dialog.h"
#include "widgets/window_position.h"
#include "widgets/windows_fonts.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QCursor>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <iterator>

namespace pellora {

TrayController* FormMain = nullptr;

namespace {

constexpr uint32_t TrayIconId = 1;
const char* const NoSwitchNotice = "No Pellora used by this application!\n"
                                   "Please choose configuration to add installed switches.\n";
const char* const Unknown = "(unknown)";
constexpr int DialogWidth = 505, ButtonRowBottom = 321, StatusBarHeight = 19;

// Windows most sessions never show are built the first time they are needed.
template <class TForm, class... TOwner> TForm* Built(TForm*& form, TOwner... owner) {
    if (form == nullptr)
        form = new TForm(owner...);
    return form;
}

// An item of ListBoxAvail keeps the serial number's bytes beside its shown text.
QListWidgetItem* AvailItem(const std::string& serialNumber) {
    auto* item = new QListWidgetItem(DeviceText(serialNumber));
    item->setData(Qt::UserRole, QByteArray::fromStdString(serialNumber));
    return item;
}

// The selected item of a single-selection list box, or -1.
int SelectedRow(const QListWidget* list) {
    const QList<QListWidgetItem*> selected = list->selectedItems();
    return selected.isEmpty() ? -1 : list->row(selected.first());
}

// Selects an item the way the program does, without the user's click handler running.
void SelectRow(QListWidget* list, int row) {
    const QSignalBlocker blocker(list);
    list->setCurrentRow(row);
}

QPushButton* MakeButton(QWidget* parent, const QRect& place, const char* glyph,
                        const QString& caption, const QString& hint) {
    auto* button = new QPushButton(Glyph(glyph), caption, parent);
    button->setGeometry(place);
    button->setToolTip(hint);
    return button;
}

} // namespace

RadioGroup::RadioGroup(const QString& caption, const QStringList& items, const QRect& place,
                       QWidget* parent)
    : QGroupBox(caption, parent), Items(new QButtonGroup(this)) {
    setGeometry(place);
    for (int i = 0; i < items.size(); ++i) {
        auto* item = new QRadioButton(items[i], this);
        item->setGeometry(8, 15 + 16 * i, place.width() - 16, 16);
        Items->addButton(item, i);
    }
    connect(Items, &QButtonGroup::idClicked, this, &RadioGroup::Click);
}

int RadioGroup::ItemIndex() const {
    return Items->checkedId();
}

void RadioGroup::SetItemIndex(int index) {
    index = std::clamp(index, -1, static_cast<int>(Items->buttons().size()) - 1);
    // An exclusive group cannot be emptied while it stays exclusive.
    Items->setExclusive(false);
    for (QAbstractButton* item : Items->buttons())
        item->setChecked(Items->id(item) == index);
    Items->setExclusive(true);
}

TrayController::TrayController(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setWindowTitle("Configure Pelloras");
    // The strip below the buttons, where the name editor was designed, is cut off.
    setFixedSize(DialogWidth, ButtonRowBottom + StatusBarHeight + 8);
    BuildMenus();
    Image1 = TrayImage(TrayImageKind::Image1);
    ImageOn = TrayImage(TrayImageKind::ImageOn);
    ImageOff = TrayImage(TrayImageKind::ImageOff);
    ImageDis = TrayImage(TrayImageKind::ImageDis);
    TimerInfo = new QTimer(this);
    TimerInfo->setInterval(1000);
    connect(TimerInfo, &QTimer::timeout, this, &TrayController::TimerInfoTimer);
    DeviceChanges = new DeviceListener(PelloraVendorId, PelloraProductId, this);
    connect(DeviceChanges, &DeviceListener::DeviceChanged, this, &TrayController::WMDeviceChange);
    ReadVersionInfo();
    FormCreate();
}

TrayController::~TrayController() = default;

void TrayController::BuildDialog() {
    if (Panel1 != nullptr)
        return;
    setFont(WindowsFont("MS Sans Serif", 8));

    Panel1 = MakePanel(this, 0, 0, 505, 152);
    Label1 = MakeLabel(Panel1, 8, 8, "Serial numbers of installed switches:");
    Label2 = MakeLabel(Panel1, 264, 8, "Serial numbers and names of used switches:");
    ListBoxAvail = new QListWidget(Panel1);
    ListBoxAvail->setGeometry(8, 24, 169, 121);
    ListBoxAvail->setToolTip("choose installed device to add");
    ListBoxUsed = new QListWidget(Panel1);
    ListBoxUsed->setGeometry(264, 24, 233, 121);
    ListBoxUsed->setToolTip("choose device to edit or remove");
    BitBtnAdd = MakeButton(Panel1, {184, 48, 75, 25}, "add", "&add", "add installed device");
    BitBtnAdd->setLayoutDirection(Qt::RightToLeft); // the glyph right of the caption
    BitBtnRemove = MakeButton(Panel1, {184, 88, 75, 25}, "remove", "&remove",
                              "remove installed device from list");

    Panel2 = MakePanel(this, 0, 152, 505, 137);
    QFont bold = WindowsFont("Tahoma", 8);
    bold.setBold(true);
    Label3 = MakeLabel(Panel2, 8, 8, "Properties of Pellora:");
    Label3->setFont(bold);
    Label3->adjustSize();
    LabelSN = MakeLabel(Panel2, 200, 8, "(none)");
    LabelSN->setFont(bold);
    LabelSN->setForegroundRole(QPalette::Highlight);
    const auto valueRow = [this](QLabel*& caption, QLabel*& value, int top, const char* text) {
        caption = MakeLabel(Panel2, 8, top, text);
        value = MakeLabel(Panel2, 104, top, Unknown);
    };
    valueRow(Label4, LabelVendor, 32, "Vendor:");
    valueRow(Label5, LabelProduct, 48, "Product:");
    valueRow(Label6, LabelSerialNumber, 64, "Serial number:");
    valueRow(Label9, LabelFirmware, 80, "Firmware version:");
    valueRow(Label7, LabelType, 96, "Switch type:");
    valueRow(Label8, LabelName, 112, "Switch name:");
    BitBtnEdit = MakeButton(Panel2, {368, 104, 129, 25}, "edit", "&edit switch name",
                            "name will be stored in device");
    BitBtnEdit->hide();
    const QStringList states = {"off", "on", "unchanged"};
    RadioGroupStartup = new RadioGroup(" state on startup ", states, {248, 32, 121, 65}, Panel2);
    RadioGroupTerminate =
        new RadioGroup(" state on termination ", states, {376, 32, 121, 65}, Panel2);

    Panel3 = MakePanel(this, 98, 328, 405, 29, false);
    Panel3->hide();
    Edit1 = new QLineEdit("Edit1", Panel3);
    Edit1->setGeometry(6, 4, 185, 21);
    Edit1->setMaxLength(SwitchNameLength);
    BitBtnOk = MakeButton(Panel3, {206, 2, 91, 25}, "ok", "OK", "set new name");
    BitBtnCancel = MakeButton(Panel3, {310, 2, 89, 25}, "cancel", "&Cancel", "abort edit");

    BitBtnAbout = MakeButton(this, {8, ButtonRowBottom - 25, 129, 25}, "about", "A&bout...",
                             "information about this program");
    BitBtnClose =
        MakeButton(this, {368, ButtonRowBottom - 25, 129, 25}, "close", "&Close", "close dialogue");
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setSizeGripEnabled(false);
    StatusBar1->setGeometry(0, height() - StatusBarHeight, DialogWidth, StatusBarHeight);
    StatusBar1->showMessage(AppCopyright);

    QWidget* const tabOrder[] = {BitBtnClose,  ListBoxAvail, ListBoxUsed,       BitBtnAdd,
                                 BitBtnRemove, BitBtnEdit,   RadioGroupStartup, RadioGroupTerminate,
                                 Edit1,        BitBtnOk,     BitBtnCancel,      BitBtnAbout};
    for (size_t i = 1; i < std::size(tabOrder); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
    BitBtnClose->setFocus();

    ConnectClicks(ListBoxAvail, &TrayController::ListBoxAvailClick);
    ConnectClicks(ListBoxUsed, &TrayController::ListBoxUsedClick);
    connect(BitBtnAdd, &QPushButton::clicked, this, &TrayController::BitBtnAddClick);
    connect(BitBtnRemove, &QPushButton::clicked, this, &TrayController::BitBtnRemoveClick);
    connect(BitBtnEdit, &QPushButton::clicked, this, &TrayController::BitBtnEditClick);
    connect(BitBtnOk, &QPushButton::clicked, this, &TrayController::BitBtnOkClick);
    connect(BitBtnCancel, &QPushButton::clicked, this, &TrayController::BitBtnCancelClick);
    connect(BitBtnAbout, &QPushButton::clicked, this, &TrayController::BitBtnAboutClick);
    connect(BitBtnClose, &QPushButton::clicked, this, &TrayController::BitBtnCloseClick);
    connect(RadioGroupStartup, &RadioGroup::Click, this, &TrayController::RadioGroupStartupClick);
    connect(RadioGroupTerminate, &RadioGroup::Click, this,
            &TrayController::RadioGroupTerminateClick);
}

// A list box's click handler runs on every press on an item, the selected one too, and on a
// change of selection by the keyboard; a press that changes the selection runs it once.
void TrayController::ConnectClicks(QListWidget* list, void (TrayController::*handler)()) {
    list->viewport()->installEventFilter(this);
    connect(list, &QListWidget::pressed, this, handler);
    connect(list, &QListWidget::itemSelectionChanged, this, [this, list, handler] {
        if (PressedList != list)
            (this->*handler)();
    });
}

bool TrayController::eventFilter(QObject* watched, QEvent* event) {
    for (QListWidget* list : {ListBoxAvail, ListBoxUsed}) {
        if (watched != list->viewport())
            continue;
        if (event->type() == QEvent::MouseButtonPress)
            PressedList = list;
        else if (event->type() == QEvent::MouseButtonRelease)
            PressedList = nullptr;
    }
    return QDialog::eventFilter(watched, event);
}

void TrayController::BuildMenus() {
    PopupMenuRight = new QMenu(this);
    Configure1 = PopupMenuRight->addAction("&Configure...", this, &TrayController::Configure1Click);
    About1 = PopupMenuRight->addAction("&About...", this, &TrayController::About1Click);
    N1 = PopupMenuRight->addSeparator();
    Exit1 = PopupMenuRight->addAction("E&xit", this, &TrayController::Exit1Click);
    PopupMenuLeft = new QMenu(this);
    PopupMenuHost = new QMenu(this);
    connect(PopupMenuHost, &QMenu::aboutToShow, this, &TrayController::RefreshSwitchEntries);
    RebuildHostMenu();
}

// ---- Start-up and shutdown ----

void TrayController::FormCreate() {
    LoadConfiguration();
    move(OnScreenPosition(QPoint(WindowLeft, WindowTop), size()));
    InstalledSwitches = ReadInstalledSwitches();
    OpenUsedSwitches();
    if (Switches.empty())
        ShowNoSwitchNotice();
    ShowTrayState(true);
    if (ShowInfoAtStart)
        TimerInfo->start();
}

void TrayController::TimerInfoTimer() {
    TimerInfo->stop();
    Built(FormInfo)->show();
}

void TrayController::FormCloseQuery() {
    for (const UsedSwitch& used : Switches)
        StoreStateDef(
            {used.Connection.SerialNumber, used.Connection.StartState, used.Connection.EndState});
    UsedSwitches.clear();
    for (UsedSwitch& used : Switches) {
        used.Connection.Close();
        UsedSwitches.push_back(used.Connection.SerialNumber);
    }
    // The entries stay in the menu, where a tray host may still offer them: SwitchClick finds
    // no switch for them.
    Switches.clear();
    TaskBarDeleteIcon(this, TrayIconId);
    WindowLeft = x();
    WindowTop = y();
    // A refused save keeps the file as it was and the settings in memory: say so while the
    // user can still make the file writable and try again.
    for (;;) {
        try {
            SaveConfiguration();
            return;
        } catch (const std::exception& error) {
            QApplication::beep();
            const QString text = QString("The settings could not be saved:\n%1\n"
                                         "The file keeps its earlier contents.\n"
                                         "Retry, or Cancel to exit without saving.\n")
                                     .arg(QString::fromLocal8Bit(error.what()));
            if (Notice()->ShowMessageDialog(AppName, text, mtError, mbRetry | mbCancel) !=
                mrRetry) {
                // The writes before the refused one must not reach the file later either.
                DiscardConfiguration();
                return;
            }
        }
    }
}

void TrayController::FormClose() {
    delete NoticeDialog;
    NoticeDialog = nullptr;
    QCoreApplication::quit();
}

void TrayController::closeEvent(QCloseEvent* event) {
    // The window manager's close button stands for the dialog's own Close button: only Exit
    // ends the program.
    if (event->spontaneous()) {
        event->ignore();
        BitBtnCloseClick();
        return;
    }
    FormCloseQuery();
    FormClose();
    event->accept();
}

void TrayController::keyPressEvent(QKeyEvent* event) {
    // Enter presses the focused button, elsewhere the name editor's OK while it is open.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (auto* button = qobject_cast<QPushButton*>(focusWidget()))
            button->click();
        else if (Panel3->isVisible())
            BitBtnOk->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TrayController::reject() {
    if (Panel3->isVisible())
        BitBtnCancelClick();
}

bool TrayController::event(QEvent* event) {
    if (event->type() == TrayIconEvent::Type) {
        const auto* message = static_cast<TrayIconEvent*>(event);
        TrayIconMessage(message->Id, message->MouseMessage);
        return true;
    }
    return QDialog::event(event);
}

// ---- Used switches and switching ----

QString TrayController::DisplayName(SwitchConnection& connection) {
    return DisplayName(connection.SerialNumber, connection.GetSwitchName());
}

QString TrayController::DisplayName(const std::string& serialNumber, const std::string& name) {
    return DeviceText(name.empty() ? serialNumber : name);
}

void TrayController::ShowSwitchEntry(QAction* entry, SwitchConnection& connection) {
    const bool open = connection.IsOpen;
    entry->setText(
        MenuCaption(open ? DisplayName(connection) : DeviceText(connection.SerialNumber)));
    entry->setEnabled(open);
    entry->setChecked(open && connection.GetState());
}

QAction* TrayController::MakeSwitchEntry(SwitchConnection& connection) {
    auto* entry = new QAction(PopupMenuLeft);
    entry->setCheckable(true);
    ShowSwitchEntry(entry, connection);
    connect(entry, &QAction::triggered, this, [this, entry] { SwitchClick(entry); });
    PopupMenuLeft->addAction(entry);
    RebuildHostMenu();
    return entry;
}

void TrayController::OpenSwitch(const std::string& serialNumber, int8_t startState,
                                int8_t endState) {
    SwitchConnection& connection = Switches.emplace_back().Connection;
    connection.StartState = startState;
    connection.EndState = endState;
    connection.CheckSerialNumber = true;
    connection.Open(serialNumber);
    Switches.back().Entry = MakeSwitchEntry(connection);
}

void TrayController::OpenUsedSwitches() {
    for (const std::string& serialNumber : UsedSwitches) {
        const StateDef states = FindStateDef(serialNumber);
        OpenSwitch(serialNumber, states.StartState, states.EndState);
    }
}

void TrayController::AddSwitch(const std::string& serialNumber) {
    OpenSwitch(serialNumber, 2, 2);
}

void TrayController::RemoveSwitch(int index) {
    UsedSwitch& used = Switches[index];
    used.Connection.Close();
    delete used.Entry;
    Switches.erase(Switches.begin() + index);
    RebuildHostMenu();
}

int TrayController::UsedIndex(const std::string& serialNumber) const {
    for (size_t i = 0; i < Switches.size(); ++i)
        if (Switches[i].Connection.SerialNumber == serialNumber)
            return static_cast<int>(i);
    return -1;
}

bool TrayController::SetSwitchState(size_t index, bool on) {
    UsedSwitch& used = Switches[index];
    const bool answered = used.Connection.SetState(on);
    if (Switches.size() == 1)
        TaskBarModifyIcon(this, TrayIconId, on ? ImageOn : ImageOff, DisplayName(used.Connection));
    else
        used.Entry->setChecked(on);
    if (answered)
        emit SwitchStateChanged(used.Connection.SerialNumber, on);
    return answered;
}

void TrayController::SwitchSingleSwitch() {
    SwitchConnection& connection = Switches.front().Connection;
    if (!connection.IsOpen)
        return;
    SetSwitchState(0, !connection.GetState());
}

void TrayController::SwitchClick(QAction* sender) {
    const auto used = std::find_if(Switches.begin(), Switches.end(),
                                   [sender](const UsedSwitch& u) { return u.Entry == sender; });
    // Entries outlive their switches once the shutdown has begun.
    if (used == Switches.end())
        return;
    // Choosing a checkable entry has already turned its check mark over: it shows the state
    // wanted.
    SetSwitchState(static_cast<size_t>(used - Switches.begin()), sender->isChecked());
    sender->setChecked(used->Connection.GetState());
}

// Shows a used switch that was opened or closed by a device change or a loan.
void TrayController::ShowSwitch(size_t index) {
    SwitchConnection& connection = Switches[index].Connection;
    QAction* entry = Switches[index].Entry;
    if (Switches.size() == 1) {
        if (connection.IsOpen)
            TaskBarModifyIcon(this, TrayIconId, connection.GetState() ? ImageOn : ImageOff,
                              DisplayName(connection));
        else
            TaskBarModifyIcon(this, TrayIconId, ImageDis, AppName);
    } else if (connection.IsOpen) {
        ShowSwitchEntry(entry, connection);
    } else {
        entry->setEnabled(false);
        entry->setChecked(false);
    }
    if (isVisible())
        RefreshLists();
    emit SwitchConnectionChanged(connection.SerialNumber, connection.IsOpen);
}

bool TrayController::LendSwitch(size_t index) {
    SwitchConnection& connection = Switches[index].Connection;
    if (!connection.IsOpen)
        return false;
    const int8_t endState = connection.EndState;
    connection.EndState = 2;
    connection.Close();
    connection.EndState = endState;
    LentSwitches.push_back(connection.SerialNumber);
    ShowSwitch(index);
    return true;
}

void TrayController::ReclaimSwitch(size_t index) {
    SwitchConnection& connection = Switches[index].Connection;
    const auto lent = std::find(LentSwitches.begin(), LentSwitches.end(), connection.SerialNumber);
    if (lent == LentSwitches.end())
        return;
    LentSwitches.erase(lent);
    if (connection.Open(""))
        ShowSwitch(index);
}

void TrayController::WMDeviceChange() {
    for (size_t i = 0; i < Switches.size(); ++i) {
        SwitchConnection& connection = Switches[i].Connection;
        if (connection.IsOpen) {
            if (!connection.GetVendorString().empty())
                continue;
            connection.Close();
        } else {
            const bool lent = std::find(LentSwitches.begin(), LentSwitches.end(),
                                        connection.SerialNumber) != LentSwitches.end();
            if (lent || !connection.Open(""))
                continue;
        }
        ShowSwitch(i);
    }
    // A switch plugged in now is offered at once.
    if (isVisible()) {
        InstalledSwitches = ReadInstalledSwitches();
        RefreshLists();
    }
}

// ---- Icon and menus ----

void TrayController::ShowTrayState(bool adding) {
    QIcon image = ImageDis;
    QString tip;
    if (Switches.size() == 1) {
        SwitchConnection& connection = Switches.front().Connection;
        if (connection.IsOpen) {
            image = connection.GetState() ? ImageOn : ImageOff;
            tip = DisplayName(connection);
        } else {
            tip = AppName;
        }
    } else if (Switches.size() > 1) {
        image = Image1;
        tip = AppName;
    }
    if (adding)
        TaskBarAddIcon(this, TrayIconId, image, tip, PopupMenuHost);
    else
        TaskBarModifyIcon(this, TrayIconId, image, tip);
}

void TrayController::TrayIconMessage(uint32_t, int mouseMessage) {
    if (isVisible()) {
        raise();
        activateWindow();
    }
    // Both menus open with their right edge at the cursor.
    const auto popUp = [](QMenu* menu) {
        menu->popup(QCursor::pos() - QPoint(menu->sizeHint().width(), 0));
    };
    if (mouseMessage == WM_RBUTTONDOWN) {
        popUp(PopupMenuRight);
    } else if (mouseMessage == WM_LBUTTONDOWN) {
        if (Switches.size() == 1) {
            SwitchSingleSwitch();
        } else if (Switches.size() > 1) {
            for (UsedSwitch& used : Switches)
                used.Entry->setChecked(used.Connection.GetState());
            popUp(PopupMenuLeft);
        }
    }
}

void TrayController::RebuildHostMenu() {
    PopupMenuHost->clear();
    PopupMenuHost->addActions(PopupMenuLeft->actions());
    if (!PopupMenuLeft->isEmpty())
        PopupMenuHost->addSeparator();
    PopupMenuHost->addActions(PopupMenuRight->actions());
}

void TrayController::RefreshSwitchEntries() {
    for (UsedSwitch& used : Switches)
        ShowSwitchEntry(used.Entry, used.Connection);
}

MessageDialog* TrayController::Notice() {
    return Built(NoticeDialog, this);
}

void TrayController::ShowNoSwitchNotice() {
    QApplication::beep();
    Notice()->ShowMessageDialog(AppName, NoSwitchNotice, mtInformation, mbOK);
}

void TrayController::Configure1Click() {
    BuildDialog();
    InstalledSwitches = ReadInstalledSwitches();
    RefreshLists();
    show();
    raise();
    activateWindow();
}

void TrayController::About1Click() {
    Built(FormAbout)->exec();
}

void TrayController::Exit1Click() {
    close();
}

// ---- The dialog ----

bool TrayController::IsNotUsed(const std::string& serialNumber) const {
    return UsedIndex(serialNumber) < 0;
}

QString TrayController::UsedItemText(SwitchConnection& connection) {
    return UsedItemText(connection.SerialNumber, connection.GetSwitchName());
}

QString TrayController::UsedItemText(const std::string& serialNumber, const std::string& name) {
    return "[" + DeviceText(serialNumber) + "]: " + DeviceText(name);
}

void TrayController::RefreshLists() {
    // The selection the name editor belongs to goes: a typed name is never written elsewhere.
    HideNameEditor();
    {
        const QSignalBlocker usedBlocker(ListBoxUsed);
        const QSignalBlocker availBlocker(ListBoxAvail);
        ListBoxUsed->clear();
        for (UsedSwitch& used : Switches)
            ListBoxUsed->addItem(UsedItemText(used.Connection));
        ListBoxAvail->clear();
        for (const std::string& serialNumber : InstalledSwitches)
            if (IsNotUsed(serialNumber))
                ListBoxAvail->addItem(AvailItem(serialNumber));
    }
    if (ListBoxAvail->count() > 0)
        SelectRow(ListBoxAvail, 0);
    ShowProperties();
}

void TrayController::ShowProperties() {
    const int i = SelectedRow(ListBoxUsed);
    if (i < 0 || !Switches[i].Connection.IsOpen) {
        for (QLabel* label : {LabelSN, LabelVendor, LabelProduct, LabelSerialNumber, LabelFirmware,
                              LabelType, LabelName})
            label->setText(Unknown);
        BitBtnEdit->hide();
        RadioGroupStartup->SetItemIndex(-1);
        RadioGroupTerminate->SetItemIndex(-1);
    } else {
        SwitchConnection& connection = Switches[i].Connection;
        LabelSN->setText(DeviceText(connection.SerialNumber));
        LabelVendor->setText(DeviceText(connection.GetVendorString()));
        LabelProduct->setText(DeviceText(connection.GetProductString()));
        LabelSerialNumber->setText(DeviceText(connection.GetSerialString()));
        const FirmwareVersion firmware = connection.GetFirmwareVersion();
        const uint8_t type = connection.GetSwitchType();
        LabelType->setText(QString::asprintf("%02Xh", type));
        if (type == 2) {
            LabelFirmware->setText(QString::asprintf("%02X.%02X.%04X", firmware.Major,
                                                     firmware.Minor, firmware.Revision));
            LabelName->setText(DeviceText(connection.GetSwitchName()));
            BitBtnEdit->show();
        } else {
            LabelFirmware->setText(QString::asprintf("%02X.%02X", firmware.Major, firmware.Minor));
            LabelName->setText("(not supported)");
            BitBtnEdit->hide();
        }
        RadioGroupStartup->SetItemIndex(connection.StartState);
        RadioGroupTerminate->SetItemIndex(connection.EndState);
    }
    for (QLabel* label : {LabelSN, LabelVendor, LabelProduct, LabelSerialNumber, LabelFirmware,
                          LabelType, LabelName})
        label->adjustSize();
}

void TrayController::HideNameEditor() {
    Panel3->hide();
}

void TrayController::ListBoxAvailClick() {
    HideNameEditor();
}

void TrayController::ListBoxUsedClick() {
    HideNameEditor();
    ShowProperties();
}

void TrayController::BitBtnAddClick() {
    HideNameEditor();
    const int row = SelectedRow(ListBoxAvail);
    if (row < 0)
        return;
    const std::string serialNumber =
        ListBoxAvail->item(row)->data(Qt::UserRole).toByteArray().toStdString();
    if (!IsStorableSerialNumber(serialNumber)) {
        QApplication::beep();
        Notice()->ShowMessageDialog(
            AppName,
            QString("The switch %1 cannot be added:\nits serial number holds \"=\" or begins "
                    "with \";\" or \"[\",\nso the settings file cannot keep it.\n")
                .arg(DeviceText(serialNumber)),
            mtInformation, mbOK);
        return;
    }
    AddSwitch(serialNumber);
    ListBoxUsed->addItem(UsedItemText(Switches.back().Connection));
    {
        const QSignalBlocker blocker(ListBoxAvail);
        delete ListBoxAvail->takeItem(row);
    }
    if (ListBoxAvail->count() > 0)
        SelectRow(ListBoxAvail, row > 0 ? row - 1 : 0);
    SelectRow(ListBoxUsed, ListBoxUsed->count() - 1);
    ListBoxUsedClick();
}

void TrayController::BitBtnRemoveClick() {
    HideNameEditor();
    const int i = SelectedRow(ListBoxUsed);
    if (i < 0)
        return;
    ListBoxAvail->addItem(AvailItem(Switches[i].Connection.SerialNumber));
    RemoveSwitch(i);
    {
        const QSignalBlocker blocker(ListBoxUsed);
        delete ListBoxUsed->takeItem(i);
    }
    if (ListBoxUsed->count() > 0)
        SelectRow(ListBoxUsed, i > 0 ? i - 1 : 0);
    SelectRow(ListBoxAvail, ListBoxAvail->count() - 1);
    ListBoxUsedClick();
}

void TrayController::BitBtnEditClick() {
    BitBtnEdit->hide();
    Edit1->setText(LabelName->text());
    Panel3->move(Panel3->x(), Panel2->y() + Panel2->height() - Panel3->height() - 2);
    Panel3->show();
    Panel3->raise();
    Edit1->setFocus();
}

void TrayController::BitBtnOkClick() {
    const int i = SelectedRow(ListBoxUsed);
    HideNameEditor();
    // A device change may have refilled the lists while the editor was open: then no switch
    // is selected and nothing is written.
    if (i < 0)
        return;
    BitBtnEdit->show();
    SwitchConnection& connection = Switches[i].Connection;
    connection.SetSwitchName(DeviceBytes(Edit1->text()));
    // One read serves the label, the list item and the menu entry.
    const std::string name = connection.GetSwitchName();
    SetCaption(LabelName, DeviceText(name));
    ListBoxUsed->item(i)->setText(UsedItemText(connection.SerialNumber, name));
    Switches[i].Entry->setText(MenuCaption(DisplayName(connection.SerialNumber, name)));
}

void TrayController::BitBtnCancelClick() {
    HideNameEditor();
    if (SelectedRow(ListBoxUsed) >= 0)
        BitBtnEdit->show();
}

void TrayController::BitBtnAboutClick() {
    Built(FormAbout)->exec();
}

void TrayController::BitBtnCloseClick() {
    hide();
    if (Switches.empty())
        ShowNoSwitchNotice();
    ShowTrayState(false);
}

void TrayController::RadioGroupStartupClick() {
    const int i = SelectedRow(ListBoxUsed);
    if (i < 0)
        return;
    const int index = RadioGroupStartup->ItemIndex();
    Switches[i].Connection.StartState = static_cast<int8_t>(index < 0 ? 2 : index);
}

void TrayController::RadioGroupTerminateClick() {
    const int i = SelectedRow(ListBoxUsed);
    if (i < 0)
        return;
    const int index = RadioGroupTerminate->ItemIndex();
    Switches[i].Connection.EndState = static_cast<int8_t>(index < 0 ? 2 : index);
}

} // namespace pellora
