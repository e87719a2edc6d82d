// SPDX-License-Identifier: GPL-3.0-or-later
// The serializer's one window: opens the first switch on the bus, shows its serial number
// and name, and writes the next serial number and the standard name into it.
#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QCheckBox;
class QCloseEvent;
class QFrame;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;

namespace pellora {

class OwnerLoan;
class SwitchConnection;

// "KV" and the decimal text of the number, zero-filled on the left to at least 6 characters.
std::string NewSerialNumberText(int32_t number);

// The program's standard error display: a critical message box with the application title.
void ShowErrorMessage(const QString& message);

class SerializerWindow : public QWidget {
    Q_OBJECT

public:
    explicit SerializerWindow(QWidget* parent = nullptr);
    ~SerializerWindow() override;

    QFrame* Panel3;
    QPlainTextEdit* Memo1;
    QFrame* Panel1;
    QLabel* Label1;
    QListWidget* ListBoxAvail;
    QPushButton* ButtonOpen;
    QPushButton* ButtonClose;
    QPushButton* ButtonUpdate;
    QFrame* Panel2;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* LabelSN;
    QLabel* Label4;
    QLabel* LabelName;
    QFrame* Panel4;
    QLabel* Label5;
    QLabel* Label6;
    QLabel* LabelSNnew;
    QLabel* Label7;
    QLabel* LabelNamenew;
    QPushButton* ButtonExec;
    QCheckBox* CheckBoxIncSN;
    QStatusBar* StatusBar1;
    QLabel* StatusPanel0;
    QLabel* StatusPanel1;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    SwitchConnection* Connection = nullptr;
    // The tray application's switch while it is lent to this window, from Open to Close.
    std::unique_ptr<OwnerLoan> Loan;

    void CreateControls();
    void FormCreate();
    void FormCloseQuery(bool& canClose);
    void ButtonOpenClick();
    void ButtonCloseClick();
    void ButtonUpdateClick();
    void ButtonExecClick();
    void ShowInstalledSwitches();
    void ShowDeviceSettings();
    // The four buttons of the Closed or the Opened state.
    void ShowButtons(bool opened);
    void ShowClosed();
    void SetStatus(const QString& text);
    // Runs an event handler; an error escaping it goes to the error display.
    bool RunHandler(const std::function<void()>& handler);
};

} // namespace pellora
