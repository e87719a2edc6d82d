// SPDX-License-Identifier: GPL-3.0-or-later
#include "serializer/serializer_window.h"

#include "access/switch_access.h"
#include "common/product_info.h"
#include "devlib/installed_switches.h"
#include "widgets/form_helpers.h"
#include "widgets/window_position.h"
#include "widgets/windows_fonts.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>

namespace pellora {

namespace {

const char* const NewSwitchName = "Pellora";
const char* const NoValue = "---";
constexpr int SerialDigits = 6;

QPushButton* MakeButton(QWidget* parent, int left, int top, const QString& text, bool enabled) {
    auto* button = new QPushButton(text, parent);
    button->setGeometry(left, top, 75, 25);
    button->setEnabled(enabled);
    return button;
}

// The last panel of a status bar stretches to the bar's right end.
QLabel* MakeStatusPanel(QStatusBar* bar, int width, bool last) {
    auto* panel = new QLabel(bar);
    panel->setTextFormat(Qt::PlainText);
    panel->setAlignment(Qt::AlignCenter);
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    if (last)
        panel->setMinimumWidth(width);
    else
        panel->setFixedWidth(width);
    bar->addWidget(panel, last ? 1 : 0);
    return panel;
}

} // namespace

std::string NewSerialNumberText(int32_t number) {
    std::string digits = std::to_string(number);
    if (digits.size() < SerialDigits)
        digits.insert(0, SerialDigits - digits.size(), '0');
    return "KV" + digits;
}

void ShowErrorMessage(const QString& message) {
    QMessageBox::critical(QApplication::activeWindow(), QCoreApplication::applicationName(),
                          message);
}

SerializerWindow::SerializerWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    CreateControls();
    OnCreated();
}

// A close request has closed the switch already.
SerializerWindow::~SerializerWindow() = default;

void SerializerWindow::CreateControls() {
    setWindowTitle("Pellora Serializer");
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(265, 419);
    setFont(WindowsPixelFont("MS Sans Serif", 11)); // the 8-point dialog font at 96 dpi
    QPalette buttonFace = palette();
    buttonFace.setColor(QPalette::Window, buttonFace.color(QPalette::Button));
    setPalette(buttonFace);
    setAutoFillBackground(true);

    // Created in tab order: the installed list first, the warning memo takes no focus.
    InstalledPanel = MakePanel(this, 0, 64, 265, 136);
    InstalledHeading = MakeLabel(InstalledPanel, 8, 8, "Installed devices:", true);
    InstalledList = new QListWidget(InstalledPanel);
    InstalledList->setGeometry(8, 24, 153, 105);
    InstalledList->setSelectionMode(QAbstractItemView::SingleSelection);
    InstalledList->setUniformItemSizes(true);
    OpenButton = MakeButton(InstalledPanel, 176, 24, "&Open", true);
    CloseButton = MakeButton(InstalledPanel, 176, 64, "&Close", false);
    UpdateButton = MakeButton(InstalledPanel, 176, 104, "&Update", true);

    CurrentPanel = MakePanel(this, 0, 200, 265, 72);
    CurrentHeading = MakeLabel(CurrentPanel, 8, 8, "Current settings:", true);
    CurrentSerialNumberCaption = MakeLabel(CurrentPanel, 8, 32, "Serial number:");
    CurrentSerialNumberLabel = MakeLabel(CurrentPanel, 88, 32, NoValue);
    CurrentNameCaption = MakeLabel(CurrentPanel, 8, 48, "Switch name:");
    CurrentNameLabel = MakeLabel(CurrentPanel, 88, 48, NoValue);

    WarningPanel = MakePanel(this, 0, 0, 265, 64);
    WarningText = new QPlainTextEdit(WarningPanel);
    WarningText->setGeometry(8, 8, 249, 49);
    WarningText->setReadOnly(true);
    buttonFace.setColor(QPalette::Base, buttonFace.color(QPalette::Button));
    WarningText->setPalette(buttonFace);
    WarningText->setFrameStyle(QFrame::NoFrame);
    WarningText->setFocusPolicy(Qt::NoFocus);
    WarningText->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    WarningText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The lines are the layout's own: no wrapping, so all three stay in view.
    WarningText->setLineWrapMode(QPlainTextEdit::NoWrap);
    WarningText->document()->setDocumentMargin(0);
    WarningText->setPlainText("Only the device for serializing should be connected, \n"
                              "because the USB serial number is not checked at \n"
                              "device opening!");

    NewPanel = MakePanel(this, 0, 272, 265, 129);
    NewHeading = MakeLabel(NewPanel, 8, 8, "New settings:", true);
    NewSerialNumberCaption = MakeLabel(NewPanel, 8, 32, "Serial number:");
    NewSerialNumberLabel = MakeLabel(NewPanel, 88, 32, NoValue);
    NewNameCaption = MakeLabel(NewPanel, 8, 48, "Switch name:");
    NewNameLabel = MakeLabel(NewPanel, 88, 48, NoValue);
    ExecuteButton = MakeButton(NewPanel, 176, 72, "&Execute", false);
    IncrementBox = new QCheckBox("&automatically increment  serial number", NewPanel);
    IncrementBox->setGeometry(8, 104, 249, 17);
    IncrementBox->setChecked(true);

    StatusBar = new QStatusBar(this);
    StatusBar->setGeometry(0, 400, 265, 19);
    StatusBar->setSizeGripEnabled(false);
    CopyrightPanel = MakeStatusPanel(StatusBar, 120, false);
    StatusPanel = MakeStatusPanel(StatusBar, 100, true);
    // The copyright line is wider than its panel: shortened visibly, whole in the tip.
    CopyrightPanel->setToolTip(MakerCopyright);
    CopyrightPanel->setText(CopyrightPanel->fontMetrics().elidedText(
        MakerCopyright, Qt::ElideRight, CopyrightPanel->contentsRect().width()));

    connect(OpenButton, &QPushButton::clicked, this,
            [this] { RunHandler([this] { OnOpenClicked(); }); });
    connect(CloseButton, &QPushButton::clicked, this,
            [this] { RunHandler([this] { OnCloseClicked(); }); });
    connect(UpdateButton, &QPushButton::clicked, this,
            [this] { RunHandler([this] { OnUpdateClicked(); }); });
    connect(ExecuteButton, &QPushButton::clicked, this,
            [this] { RunHandler([this] { OnExecuteClicked(); }); });
}

void SerializerWindow::OnCreated() {
    Settings.Load();
    move(OnScreenPosition(QPoint(Settings.WindowLeft, Settings.WindowTop), size()));
    ListInstalledSwitches();
}

bool SerializerWindow::RunHandler(const std::function<void()>& handler) {
    // Exceptions must not unwind through Qt's event dispatch: they end here.
    try {
        handler();
        return true;
    } catch (const std::exception& error) {
        ShowErrorMessage(QString::fromStdString(error.what()));
    } catch (...) {
        ShowErrorMessage(QString());
    }
    return false;
}

void SerializerWindow::closeEvent(QCloseEvent* event) {
    bool canClose = true;
    if (!RunHandler([&] { OnCloseRequested(canClose); }))
        canClose = false;
    event->setAccepted(canClose);
    // The close query let the device go before its save was refused: the window shows that,
    // so the operator can open a device or update the list again.
    if (!canClose)
        ShowClosed();
}

void SerializerWindow::OnCloseRequested(bool& canClose) {
    CloseSwitch();
    if (WindowPositionsKnown()) {
        Settings.WindowLeft = x();
        Settings.WindowTop = y();
    }
    Settings.Save();
    canClose = true;
}

void SerializerWindow::SetStatus(const QString& text) {
    StatusPanel->setText(text);
}

void SerializerWindow::ListInstalledSwitches() {
    InstalledList->clear();
    for (const std::string& serialNumber : ReadInstalledSwitches())
        InstalledList->addItem(DeviceText(serialNumber));
    const int count = InstalledList->count();
    if (count > 0)
        InstalledList->setCurrentRow(0);
    OpenButton->setEnabled(count > 0);
    SetStatus(count > 0 ? QString::number(count) + " device(s) installed"
                        : QString("no device installed"));
}

void SerializerWindow::ShowDeviceSettings() {
    if (Connection) {
        SetCaption(CurrentSerialNumberLabel,
                   DeviceText(Connection->ReadSerialString().ValueOr(std::string())));
        SetCaption(CurrentNameLabel, DeviceText(Connection->ReadName().ValueOr(std::string())));
        SetCaption(NewSerialNumberLabel,
                   QString::fromStdString(NewSerialNumberText(Settings.NextSerialNumber)));
        SetCaption(NewNameLabel, NewSwitchName);
    } else {
        for (QLabel* label :
             {CurrentSerialNumberLabel, CurrentNameLabel, NewSerialNumberLabel, NewNameLabel})
            SetCaption(label, NoValue);
    }
}

void SerializerWindow::ShowButtons(bool opened) {
    OpenButton->setEnabled(!opened);
    CloseButton->setEnabled(opened);
    UpdateButton->setEnabled(!opened);
    ExecuteButton->setEnabled(opened);
}

void SerializerWindow::ShowClosed() {
    ShowButtons(false);
    SetStatus("device closed");
    ShowDeviceSettings();
}

void SerializerWindow::OnOpenClicked() {
    const QList<QListWidgetItem*> selected = InstalledList->selectedItems();
    if (selected.isEmpty())
        return;
    const std::string serialNumber = DeviceBytes(selected.first()->text());
    // Only the first switch found is taken, whatever its serial number: the warning says so.
    SwitchResult<Switch> opened = Switch::OpenFirst();
    if (!opened) {
        // The tray application may hold the switch: it lets go of it until Close.
        Loan = BorrowFromOwner(serialNumber);
        if (Loan)
            opened = Switch::OpenFirst();
        if (!opened) {
            Loan.reset();
            SetStatus("opening failed");
            return;
        }
    }
    Connection = std::move(opened).Value();
    // Asked again, as the type decides what this tool may write.
    const SwitchResult<SwitchType> type = Connection->ReadType();
    if (!type || !type.Value().HasStoredName()) {
        CloseSwitch();
        SetStatus("device doesn't support serializing");
        return;
    }
    ShowButtons(true);
    SetStatus("device opened");
    ShowDeviceSettings();
}

void SerializerWindow::OnCloseClicked() {
    if (!Connection)
        return;
    CloseSwitch();
    ShowClosed();
}

void SerializerWindow::CloseSwitch() {
    if (Connection)
        Connection->Close(PresetState::Unchanged);
    Connection.reset();
    Loan.reset();
}

// Switches plugged in since the start are listed too.
void SerializerWindow::OnUpdateClicked() {
    ListInstalledSwitches();
}

void SerializerWindow::OnExecuteClicked() {
    if (!Connection)
        return;
    const std::string name = DeviceBytes(NewNameLabel->text());
    const std::string serialNumber = DeviceBytes(NewSerialNumberLabel->text());
    // A longer text would be cut to a serial number given out already.
    if (serialNumber.size() != SerialNumberLength) {
        SetStatus("serial number too long");
        return;
    }
    // The name is checked before the serial number goes out, so a number is counted as given
    // out exactly when the device took it.
    if (!Connection->WriteName(name)) {
        SetStatus("writing name failed");
    } else if (Connection->ReadName().ValueOr(std::string()) != name) {
        SetStatus("name check failed");
    } else if (!Connection->WriteSerialNumber(serialNumber)) {
        SetStatus("writing serial number failed");
    } else {
        // Past the largest value the count wraps to the smallest, without signed overflow.
        if (IncrementBox->isChecked())
            Settings.NextSerialNumber =
                static_cast<int32_t>(static_cast<uint32_t>(Settings.NextSerialNumber) + 1u);
        SetStatus("device serialized");
    }
    ShowDeviceSettings();
}

} // namespace pellora
