// SPDX-License-Identifier: GPL-3.0-or-later
#include "serializer/serializer_window.h"

#include "access/switch_access.h"
#include "common/product_info.h"
#include "devlib/switch_connection.h"
#include "serializer/serializer_settings.h"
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
    FormCreate();
}

// Releases the connection without closing it: a close request has closed it already.
SerializerWindow::~SerializerWindow() {
    delete Connection;
}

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
    Panel1 = MakePanel(this, 0, 64, 265, 136);
    Label1 = MakeLabel(Panel1, 8, 8, "Installed devices:", true);
    ListBoxAvail = new QListWidget(Panel1);
    ListBoxAvail->setGeometry(8, 24, 153, 105);
    ListBoxAvail->setSelectionMode(QAbstractItemView::SingleSelection);
    ListBoxAvail->setUniformItemSizes(true);
    ButtonOpen = MakeButton(Panel1, 176, 24, "&Open", true);
    ButtonClose = MakeButton(Panel1, 176, 64, "&Close", false);
    ButtonUpdate = MakeButton(Panel1, 176, 104, "&Update", true);

    Panel2 = MakePanel(this, 0, 200, 265, 72);
    Label2 = MakeLabel(Panel2, 8, 8, "Current settings:", true);
    Label3 = MakeLabel(Panel2, 8, 32, "Serial number:");
    LabelSN = MakeLabel(Panel2, 88, 32, NoValue);
    Label4 = MakeLabel(Panel2, 8, 48, "Switch name:");
    LabelName = MakeLabel(Panel2, 88, 48, NoValue);

    Panel3 = MakePanel(this, 0, 0, 265, 64);
    Memo1 = new QPlainTextEdit(Panel3);
    Memo1->setGeometry(8, 8, 249, 49);
    Memo1->setReadOnly(true);
    buttonFace.setColor(QPalette::Base, buttonFace.color(QPalette::Button));
    Memo1->setPalette(buttonFace);
    Memo1->setFrameStyle(QFrame::NoFrame);
    Memo1->setFocusPolicy(Qt::NoFocus);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The lines are the layout's own: no wrapping, so all three stay in view.
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->document()->setDocumentMargin(0);
    Memo1->setPlainText("Only the device for serializing should be connected, \n"
                        "because the USB serial number is not checked at \n"
                        "device opening!");

    Panel4 = MakePanel(this, 0, 272, 265, 129);
    Label5 = MakeLabel(Panel4, 8, 8, "New settings:", true);
    Label6 = MakeLabel(Panel4, 8, 32, "Serial number:");
    LabelSNnew = MakeLabel(Panel4, 88, 32, NoValue);
    Label7 = MakeLabel(Panel4, 8, 48, "Switch name:");
    LabelNamenew = MakeLabel(Panel4, 88, 48, NoValue);
    ButtonExec = MakeButton(Panel4, 176, 72, "&Execute", false);
    CheckBoxIncSN = new QCheckBox("&automatically increment  serial number", Panel4);
    CheckBoxIncSN->setGeometry(8, 104, 249, 17);
    CheckBoxIncSN->setChecked(true);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setGeometry(0, 400, 265, 19);
    StatusBar1->setSizeGripEnabled(false);
    StatusPanel0 = MakeStatusPanel(StatusBar1, 120, false);
    StatusPanel1 = MakeStatusPanel(StatusBar1, 100, true);
    // The copyright line is wider than its panel: shortened visibly, whole in the tip.
    StatusPanel0->setToolTip(MakerCopyright);
    StatusPanel0->setText(StatusPanel0->fontMetrics().elidedText(
        MakerCopyright, Qt::ElideRight, StatusPanel0->contentsRect().width()));

    connect(ButtonOpen, &QPushButton::clicked, this,
            [this] { RunHandler([this] { ButtonOpenClick(); }); });
    connect(ButtonClose, &QPushButton::clicked, this,
            [this] { RunHandler([this] { ButtonCloseClick(); }); });
    connect(ButtonUpdate, &QPushButton::clicked, this,
            [this] { RunHandler([this] { ButtonUpdateClick(); }); });
    connect(ButtonExec, &QPushButton::clicked, this,
            [this] { RunHandler([this] { ButtonExecClick(); }); });
}

void SerializerWindow::FormCreate() {
    LoadSerializerSettings();
    move(OnScreenPosition(QPoint(WindowLeft, WindowTop), size()));
    ReadInstalledSwitches();
    ShowInstalledSwitches();
    Connection = new SwitchConnection;
    Connection->CheckSerialNumber = false;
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
    if (!RunHandler([&] { FormCloseQuery(canClose); }))
        canClose = false;
    event->setAccepted(canClose);
    // The close query let the device go before its save was refused: the window shows that,
    // so the operator can open a device or update the list again.
    if (!canClose)
        ShowClosed();
}

void SerializerWindow::FormCloseQuery(bool& canClose) {
    Connection->Close();
    Loan.reset();
    WindowLeft = x();
    WindowTop = y();
    SaveSerializerSettings();
    canClose = true;
}

void SerializerWindow::SetStatus(const QString& text) {
    StatusPanel1->setText(text);
}

void SerializerWindow::ShowInstalledSwitches() {
    ListBoxAvail->clear();
    for (const std::string& serialNumber : InstalledSwitches)
        ListBoxAvail->addItem(DeviceText(serialNumber));
    const int count = ListBoxAvail->count();
    if (count > 0)
        ListBoxAvail->setCurrentRow(0);
    ButtonOpen->setEnabled(count > 0);
    SetStatus(count > 0 ? QString::number(count) + " device(s) installed"
                        : QString("no device installed"));
}

void SerializerWindow::ShowDeviceSettings() {
    if (Connection->IsOpen) {
        SetCaption(LabelSN, DeviceText(Connection->GetSerialString()));
        SetCaption(LabelName, DeviceText(Connection->GetSwitchName()));
        SetCaption(LabelSNnew, QString::fromStdString(NewSerialNumberText(NextSN)));
        SetCaption(LabelNamenew, NewSwitchName);
    } else {
        for (QLabel* label : {LabelSN, LabelName, LabelSNnew, LabelNamenew})
            SetCaption(label, NoValue);
    }
}

void SerializerWindow::ShowButtons(bool opened) {
    ButtonOpen->setEnabled(!opened);
    ButtonClose->setEnabled(opened);
    ButtonUpdate->setEnabled(!opened);
    ButtonExec->setEnabled(opened);
}

void SerializerWindow::ShowClosed() {
    ShowButtons(false);
    SetStatus("device closed");
    ShowDeviceSettings();
}

void SerializerWindow::ButtonOpenClick() {
    const QList<QListWidgetItem*> selected = ListBoxAvail->selectedItems();
    if (selected.isEmpty())
        return;
    const std::string serialNumber = DeviceBytes(selected.first()->text());
    if (!Connection->Open(serialNumber)) {
        // The tray application may hold the switch: it lets go of it until Close.
        Loan = BorrowFromOwner(serialNumber);
        if (!Loan || !Connection->Open(serialNumber)) {
            Loan.reset();
            SetStatus("opening failed");
            return;
        }
    }
    const uint8_t type = Connection->GetSwitchType();
    if (type == 0 || type == 1) {
        Connection->Close();
        Loan.reset();
        SetStatus("device doesn't support serializing");
        return;
    }
    ShowButtons(true);
    SetStatus("device opened");
    ShowDeviceSettings();
}

void SerializerWindow::ButtonCloseClick() {
    if (!Connection->IsOpen)
        return;
    Connection->Close();
    Loan.reset();
    ShowClosed();
}

// Switches plugged in since the start are listed too.
void SerializerWindow::ButtonUpdateClick() {
    ReadInstalledSwitches();
    ShowInstalledSwitches();
}

void SerializerWindow::ButtonExecClick() {
    if (!Connection->IsOpen)
        return;
    const std::string name = DeviceBytes(LabelNamenew->text());
    const std::string serialNumber = DeviceBytes(LabelSNnew->text());
    // A longer text would be cut to a serial number given out already.
    if (serialNumber.size() != SerialNumberLength) {
        SetStatus("serial number too long");
        return;
    }
    // The name is checked before the serial number goes out, so a number is counted as given
    // out exactly when the device took it.
    if (!Connection->SetSwitchName(name)) {
        SetStatus("writing name failed");
    } else if (Connection->GetSwitchName() != name) {
        SetStatus("name check failed");
    } else if (!Connection->SetSerialNumber(serialNumber)) {
        SetStatus("writing serial number failed");
    } else {
        // Past the largest value the count wraps to the smallest, without signed overflow.
        if (CheckBoxIncSN->isChecked())
            NextSN = static_cast<int32_t>(static_cast<uint32_t>(NextSN) + 1u);
        SetStatus("device serialized");
    }
    ShowDeviceSettings();
}

} // namespace pellora
