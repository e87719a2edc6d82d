// SPDX-License-Identifier: GPL-3.0-or-later
#include "tray/settings_dialog.h"

#include "tray/app_constants.h"
#include "tray/tray_settings.h"
#include "tray/used_switches.h"
#include "widgets/artwork.h"
#include "widgets/form_helpers.h"
#include "widgets/message_dialog.h"
#include "widgets/radio_group.h"
#include "widgets/windows_fonts.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStatusBar>

#include <iterator>

namespace pellora {

namespace {

// Every property label shows this text while no used switch with an open device is selected; the
// value labels are also built with it.
const char* const Unknown = "(unknown)";
// The fixed height works out as 321 + 19 + 8 = 348, so the status bar, placed at height() - 19,
// starts at y 329, just below the strip that holds the built name editor.
constexpr int DialogWidth = 505, ButtonRowBottom = 321, StatusBarHeight = 19;

// An item of the installed list keeps the serial number's bytes beside its shown text.
QListWidgetItem* InstalledItem(const std::string& serialNumber) {
    // OnAddClicked opens the switch by the bytes kept under Qt::UserRole, not by the shown text.
    auto* item = new QListWidgetItem(DeviceText(serialNumber));
    item->setData(Qt::UserRole, QByteArray::fromStdString(serialNumber));
    return item;
}

// For example, serial number "A1" with the stored name "lamp" gives "[A1]: lamp".
QString UsedItemText(const std::string& serialNumber, const std::string& name) {
    return "[" + DeviceText(serialNumber) + "]: " + DeviceText(name);
}

QString UsedItemText(HeldSwitch& held) {
    return UsedItemText(held.SerialNumber(), held.StoredName());
}

// The selected item of a single-selection list box, or -1.
int SelectedRow(const QListWidget* list) {
    const QList<QListWidgetItem*> selected = list->selectedItems();
    return selected.isEmpty() ? -1 : list->row(selected.first());
}

// Selects an item the way the program does, without the user's click handler running.
void SelectRow(QListWidget* list, int row) {
    // The blocker keeps itemSelectionChanged from reaching the handler ConnectClicks connected, so
    // a selection made by code neither hides the name editor nor shows properties; callers that
    // need the properties call ShowProperties or OnUsedListClicked themselves.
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

// The radio groups' items are the states in the order of their numbers; none chosen counts
// as unchanged.
PresetState ChosenState(const RadioGroup* group) {
    // With the items "off", "on", "unchanged", index 1 becomes PresetState value 1 and -1 becomes
    // Unchanged; ShowProperties casts the other way, so the groups and the states must keep the
    // same order.
    const int index = group->ItemIndex();
    return index < 0 ? PresetState::Unchanged : static_cast<PresetState>(index);
}

} // namespace

// A null parent makes the dialog a window of its own; CustomizeWindowHint with only
// WindowTitleHint asks for a title bar without the default buttons.
SettingsDialog::SettingsDialog(UsedSwitches& switches)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      Switches(switches) {
    setWindowTitle("Configure Pelloras");
    // The strip below the buttons, where the name editor was designed, is cut off.
    setFixedSize(DialogWidth, ButtonRowBottom + StatusBarHeight + 8);
}

SettingsDialog::~SettingsDialog() = default;

void SettingsDialog::Build() {
    // SwitchListsPanel is the first widget Build makes, so a non-null one means the widgets and
    // their connections already exist; building again would double both.
    if (SwitchListsPanel != nullptr)
        return;
    // The font is set before any child exists, so each child built below inherits it.
    setFont(WindowsFont("MS Sans Serif", 8));

    // Places are absolute pixels: the lists panel covers y 0 to 152 and the properties panel y 152
    // to 289, with the button row ending at 321.
    SwitchListsPanel = MakePanel(this, 0, 0, 505, 152);
    InstalledCaption = MakeLabel(SwitchListsPanel, 8, 8, "Serial numbers of installed switches:");
    UsedCaption = MakeLabel(SwitchListsPanel, 264, 8, "Serial numbers and names of used switches:");
    InstalledList = new QListWidget(SwitchListsPanel);
    InstalledList->setGeometry(8, 24, 169, 121);
    InstalledList->setToolTip("choose installed device to add");
    UsedList = new QListWidget(SwitchListsPanel);
    UsedList->setGeometry(264, 24, 233, 121);
    UsedList->setToolTip("choose device to edit or remove");
    AddButton =
        MakeButton(SwitchListsPanel, {184, 48, 75, 25}, "add", "&add", "add installed device");
    AddButton->setLayoutDirection(Qt::RightToLeft); // the glyph right of the caption
    RemoveButton = MakeButton(SwitchListsPanel, {184, 88, 75, 25}, "remove", "&remove",
                              "remove installed device from list");

    PropertiesPanel = MakePanel(this, 0, 152, 505, 137);
    QFont bold = WindowsFont("Tahoma", 8);
    bold.setBold(true);
    PropertiesCaption = MakeLabel(PropertiesPanel, 8, 8, "Properties of Pellora:");
    PropertiesCaption->setFont(bold);
    PropertiesCaption->adjustSize();
    SelectedSerialNumberLabel = MakeLabel(PropertiesPanel, 200, 8, "(none)");
    SelectedSerialNumberLabel->setFont(bold);
    SelectedSerialNumberLabel->setForegroundRole(QPalette::Highlight);
    // Captions stand at x 8 and values at x 104, one row every 16 pixels from y 32 to 112.
    const auto valueRow = [this](QLabel*& caption, QLabel*& value, int top, const char* text) {
        caption = MakeLabel(PropertiesPanel, 8, top, text);
        value = MakeLabel(PropertiesPanel, 104, top, Unknown);
    };
    valueRow(VendorCaption, VendorLabel, 32, "Vendor:");
    valueRow(ProductCaption, ProductLabel, 48, "Product:");
    valueRow(SerialNumberCaption, SerialNumberLabel, 64, "Serial number:");
    valueRow(FirmwareCaption, FirmwareLabel, 80, "Firmware version:");
    valueRow(TypeCaption, TypeLabel, 96, "Switch type:");
    valueRow(NameCaption, NameLabel, 112, "Switch name:");
    EditNameButton = MakeButton(PropertiesPanel, {368, 104, 129, 25}, "edit", "&edit switch name",
                                "name will be stored in device");
    // Only ShowProperties shows it again, for a switch whose type keeps a stored name.
    EditNameButton->hide();
    // The order must match PresetState's numbers; ChosenState and ShowProperties rely on it.
    const QStringList states = {"off", "on", "unchanged"};
    StartStateGroup =
        new RadioGroup(" state on startup ", states, {248, 32, 121, 65}, PropertiesPanel);
    EndStateGroup =
        new RadioGroup(" state on termination ", states, {376, 32, 121, 65}, PropertiesPanel);

    // Built in the strip below the button row that the fixed size cuts off; OnEditNameClicked
    // moves it up over the properties panel before showing it.
    NameEditor = MakePanel(this, 98, 328, 405, 29, false);
    NameEditor->hide();
    NameEdit = new QLineEdit(NameEditor);
    NameEdit->setGeometry(6, 4, 185, 21);
    // The line edit refuses text beyond SwitchNameLength.
    NameEdit->setMaxLength(SwitchNameLength);
    NameOkButton = MakeButton(NameEditor, {206, 2, 91, 25}, "ok", "OK", "set new name");
    NameCancelButton = MakeButton(NameEditor, {310, 2, 89, 25}, "cancel", "&Cancel", "abort edit");

    AboutButton = MakeButton(this, {8, ButtonRowBottom - 25, 129, 25}, "about", "A&bout...",
                             "information about this program");
    CloseButton =
        MakeButton(this, {368, ButtonRowBottom - 25, 129, 25}, "close", "&Close", "close dialogue");
    CopyrightBar = new QStatusBar(this);
    CopyrightBar->setSizeGripEnabled(false);
    CopyrightBar->setGeometry(0, height() - StatusBarHeight, DialogWidth, StatusBarHeight);
    CopyrightBar->showMessage(AppCopyright);

    // Each pair chains one widget after the one before it; the chain starts at Close, which also
    // gets the first focus.
    QWidget* const tabOrder[] = {CloseButton,  InstalledList,  UsedList,         AddButton,
                                 RemoveButton, EditNameButton, StartStateGroup,  EndStateGroup,
                                 NameEdit,     NameOkButton,   NameCancelButton, AboutButton};
    for (size_t i = 1; i < std::size(tabOrder); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
    CloseButton->setFocus();

    // ConnectClicks relies on eventFilter to know when a mouse press is under way.
    ConnectClicks(InstalledList, &SettingsDialog::OnInstalledListClicked);
    ConnectClicks(UsedList, &SettingsDialog::OnUsedListClicked);
    connect(AddButton, &QPushButton::clicked, this, &SettingsDialog::OnAddClicked);
    connect(RemoveButton, &QPushButton::clicked, this, &SettingsDialog::OnRemoveClicked);
    connect(EditNameButton, &QPushButton::clicked, this, &SettingsDialog::OnEditNameClicked);
    connect(NameOkButton, &QPushButton::clicked, this, &SettingsDialog::OnNameOkClicked);
    connect(NameCancelButton, &QPushButton::clicked, this, &SettingsDialog::OnNameCancelClicked);
    connect(AboutButton, &QPushButton::clicked, this, &SettingsDialog::AboutRequested);
    connect(CloseButton, &QPushButton::clicked, this, &SettingsDialog::OnCloseClicked);
    connect(StartStateGroup, &RadioGroup::ItemChosen, this, &SettingsDialog::OnStartStateChosen);
    connect(EndStateGroup, &RadioGroup::ItemChosen, this, &SettingsDialog::OnEndStateChosen);
}

MessageDialog* SettingsDialog::Notice() {
    return BuiltOnce(NoticeDialog, this);
}

// A list box's click handler runs on every press on an item, the selected one too, and on a
// change of selection by the keyboard; a press that changes the selection runs it once.
void SettingsDialog::ConnectClicks(QListWidget* list, void (SettingsDialog::*handler)()) {
    // The filter sits on the viewport because the mouse events arrive there, not at the list
    // widget itself.
    list->viewport()->installEventFilter(this);
    connect(list, &QListWidget::pressed, this, handler);
    // An event filter runs before the list handles the press, so PressedList is set when the press
    // changes the selection; that change is skipped and the pressed signal runs the handler once.
    // Keyboard changes leave PressedList null and so run it.
    connect(list, &QListWidget::itemSelectionChanged, this, [this, list, handler] {
        if (PressedList != list)
            (this->*handler)();
    });
}

bool SettingsDialog::eventFilter(QObject* watched, QEvent* event) {
    for (QListWidget* list : {InstalledList, UsedList}) {
        if (watched != list->viewport())
            continue;
        if (event->type() == QEvent::MouseButtonPress)
            PressedList = list;
        else if (event->type() == QEvent::MouseButtonRelease)
            PressedList = nullptr;
    }
    // The base result is returned, so the press still reaches the list and selects the item.
    return QDialog::eventFilter(watched, event);
}

void SettingsDialog::closeEvent(QCloseEvent* event) {
    // The window manager's close button stands for the dialog's own Close button: only Exit
    // ends the program.
    if (event->spontaneous()) {
        event->ignore();
        OnCloseClicked();
        return;
    }
    event->accept();
}

void SettingsDialog::keyPressEvent(QKeyEvent* event) {
    // Enter presses the focused button, elsewhere the name editor's OK while it is open.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Returning without QDialog::keyPressEvent keeps Enter from the dialog's default-button
        // handling, which could accept and hide it.
        if (auto* button = qobject_cast<QPushButton*>(focusWidget()))
            button->click();
        else if (NameEditor->isVisible())
            NameOkButton->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

// QDialog::reject is never called, so Esc cannot hide the dialog.
void SettingsDialog::reject() {
    if (NameEditor->isVisible())
        OnNameCancelClicked();
}

bool SettingsDialog::IsNotUsed(const std::string& serialNumber) const {
    // A negative index from the used switches means the serial number is not in use.
    return Switches.IndexOf(serialNumber) < 0;
}

void SettingsDialog::RefreshLists() {
    // The selection the name editor belongs to goes: a typed name is never written elsewhere.
    HideNameEditor();
    {
        // The blockers keep clear and addItem from running the click handlers against half-filled
        // lists; properties are shown once, at the end.
        const QSignalBlocker usedBlocker(UsedList);
        const QSignalBlocker installedBlocker(InstalledList);
        UsedList->clear();
        for (UsedSwitch& used : Switches)
            UsedList->addItem(UsedItemText(*used.Held));
        InstalledList->clear();
        for (const std::string& serialNumber : InstalledSwitches)
            if (IsNotUsed(serialNumber))
                InstalledList->addItem(InstalledItem(serialNumber));
    }
    // The used list is left without a selection, so ShowProperties shows every value as unknown.
    if (InstalledList->count() > 0)
        SelectRow(InstalledList, 0);
    ShowProperties();
}

void SettingsDialog::ShowProperties() {
    // Used rows follow the used switches' order, so the row is also the index into Switches.
    const int i = SelectedRow(UsedList);
    QLabel* const values[] = {SelectedSerialNumberLabel,
                              VendorLabel,
                              ProductLabel,
                              SerialNumberLabel,
                              FirmwareLabel,
                              TypeLabel,
                              NameLabel};
    // A used switch whose device is not open is shown the same as no selection.
    Switch* device = i < 0 ? nullptr : Switches[i].Held->Device();
    if (!device) {
        for (QLabel* label : values)
            label->setText(Unknown);
        EditNameButton->hide();
        StartStateGroup->SetItemIndex(-1);
        EndStateGroup->SetItemIndex(-1);
    } else {
        const HeldSwitch& held = *Switches[i].Held;
        SelectedSerialNumberLabel->setText(DeviceText(held.SerialNumber()));
        VendorLabel->setText(DeviceText(device->ReadVendorString().ValueOr(std::string())));
        ProductLabel->setText(DeviceText(device->ReadProductString().ValueOr(std::string())));
        SerialNumberLabel->setText(DeviceText(device->ReadSerialString().ValueOr(std::string())));
        const FirmwareVersion firmware = device->ReadFirmwareVersion().ValueOr(FirmwareVersion());
        const SwitchResult<SwitchType> type = device->ReadType();
        // A type code of 1 shows as "01h".
        TypeLabel->setText(QString::asprintf("%02Xh", type.ValueOr(SwitchType()).Code()));
        // Firmware 1.2.3 shows as "01.02.0003" for a type with a stored name, and as "01.02"
        // otherwise.
        if (type.ValueOr(SwitchType()).HasStoredName()) {
            FirmwareLabel->setText(QString::asprintf("%02X.%02X.%04X", firmware.Major,
                                                     firmware.Minor, firmware.Revision));
            NameLabel->setText(DeviceText(Switches[i].Held->StoredName()));
            EditNameButton->show();
        } else {
            FirmwareLabel->setText(QString::asprintf("%02X.%02X", firmware.Major, firmware.Minor));
            NameLabel->setText("(not supported)");
            EditNameButton->hide();
        }
        StartStateGroup->SetItemIndex(static_cast<int>(held.Settings().StartState));
        EndStateGroup->SetItemIndex(static_cast<int>(held.Settings().EndState));
    }
    // The labels were placed with their first text, so each is resized to fit the new one.
    for (QLabel* label : values)
        label->adjustSize();
}

void SettingsDialog::HideNameEditor() {
    NameEditor->hide();
}

void SettingsDialog::OnInstalledListClicked() {
    HideNameEditor();
}

void SettingsDialog::OnUsedListClicked() {
    HideNameEditor();
    ShowProperties();
}

void SettingsDialog::OnAddClicked() {
    HideNameEditor();
    const int row = SelectedRow(InstalledList);
    if (row < 0)
        return;
    const std::string serialNumber =
        InstalledList->item(row)->data(Qt::UserRole).toByteArray().toStdString();
    // The notice names the characters that make a serial number unstorable in the settings file.
    if (!IsStorableSerialNumber(serialNumber)) {
        QApplication::beep();
        Notice()->ShowMessage(
            AppName,
            QString("The switch %1 cannot be added:\nits serial number holds \"=\" or begins "
                    "with \";\" or \"[\",\nso the settings file cannot keep it.\n")
                .arg(DeviceText(serialNumber)),
            MessageDialog::Icon::Information, MessageDialog::Button::Ok);
        return;
    }
    // Open appends the switch, so its row is Count() - 1; a new switch starts with both states
    // unchanged.
    Switches.Open(serialNumber, PresetState::Unchanged, PresetState::Unchanged);
    UsedList->addItem(UsedItemText(*Switches[Switches.Count() - 1].Held));
    {
        const QSignalBlocker blocker(InstalledList);
        // takeItem hands the item back, and it is deleted here; the blocker keeps its removal from
        // running the click handler.
        delete InstalledList->takeItem(row);
    }
    if (InstalledList->count() > 0)
        SelectRow(InstalledList, row > 0 ? row - 1 : 0);
    SelectRow(UsedList, UsedList->count() - 1);
    // SelectRow blocks the list's signals, so the handler is called directly to show the new
    // switch's properties.
    OnUsedListClicked();
}

void SettingsDialog::OnRemoveClicked() {
    HideNameEditor();
    const int i = SelectedRow(UsedList);
    if (i < 0)
        return;
    // The serial number is read before Remove, after which Switches[i] is no longer this switch.
    InstalledList->addItem(InstalledItem(Switches[i].Held->SerialNumber()));
    Switches.Remove(i);
    {
        const QSignalBlocker blocker(UsedList);
        delete UsedList->takeItem(i);
    }
    if (UsedList->count() > 0)
        SelectRow(UsedList, i > 0 ? i - 1 : 0);
    SelectRow(InstalledList, InstalledList->count() - 1);
    // Shows the newly selected switch, or unknown values when none is left.
    OnUsedListClicked();
}

void SettingsDialog::OnEditNameClicked() {
    EditNameButton->hide();
    // The editor starts from the shown name, which is the stored name as DeviceText gave it.
    NameEdit->setText(NameLabel->text());
    // With the panel at y 152 and 137 high and the editor 29 high, the editor lands at y 258,
    // inside the properties panel's bottom edge.
    NameEditor->move(NameEditor->x(),
                     PropertiesPanel->y() + PropertiesPanel->height() - NameEditor->height() - 2);
    NameEditor->show();
    NameEditor->raise();
    NameEdit->setFocus();
}

void SettingsDialog::OnNameOkClicked() {
    // The row is read first; the editor's selection is what the typed name belongs to.
    const int i = SelectedRow(UsedList);
    HideNameEditor();
    // A device change may have refilled the lists while the editor was open: then no switch
    // is selected and nothing is written.
    if (i < 0)
        return;
    EditNameButton->show();
    HeldSwitch& held = *Switches[i].Held;
    // Without an open device nothing is written, but the name is still read again below.
    if (Switch* device = held.Device())
        device->WriteName(DeviceBytes(NameEdit->text()));
    // One read serves the label, the list item and the menu entry.
    const std::string name = held.StoredName();
    SetCaption(NameLabel, DeviceText(name));
    UsedList->item(i)->setText(UsedItemText(held.SerialNumber(), name));
    Switches.ShowName(i, name);
}

void SettingsDialog::OnNameCancelClicked() {
    HideNameEditor();
    if (SelectedRow(UsedList) >= 0)
        EditNameButton->show();
}

void SettingsDialog::OnCloseClicked() {
    // Hiding keeps the built widgets for the next showing; Closed tells the rest of the program.
    hide();
    emit Closed();
}

void SettingsDialog::OnStartStateChosen() {
    const int i = SelectedRow(UsedList);
    if (i >= 0) {
        HeldSwitch& held = *Switches[i].Held;
        // Only the start state is replaced; the end state is passed back as stored, so choosing
        // "on" for the start of a switch whose end state is off keeps it off.
        held.SetStates(ChosenState(StartStateGroup), held.Settings().EndState);
    }
}

void SettingsDialog::OnEndStateChosen() {
    const int i = SelectedRow(UsedList);
    if (i >= 0) {
        HeldSwitch& held = *Switches[i].Held;
        // As in OnStartStateChosen, the start state is passed back unchanged.
        held.SetStates(held.Settings().StartState, ChosenState(EndStateGroup));
    }
}

} // namespace pellora
