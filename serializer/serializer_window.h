// SPDX-License-Identifier: GPL-3.0-or-later
// The serializer's one window: opens the first switch on the bus, shows its serial number
// and name, and writes the next serial number and the standard name into it.
#pragma once

#include "devlib/switch.h"
#include "serializer/serializer_settings.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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

// "KV" and the decimal text of the number, zero-filled on the left to at least 6 characters.
std::string NewSerialNumberText(int32_t number);

// The program's standard error display: a critical message box with the application title.
void ShowErrorMessage(const QString& message);

class SerializerWindow : public QWidget {
    Q_OBJECT

public:
    explicit SerializerWindow(QWidget* parent = nullptr);
    ~SerializerWindow() override;

    QFrame* WarningPanel;
    QPlainTextEdit* WarningText;
    QFrame* InstalledPanel;
    QLabel* InstalledHeading;
    QListWidget* InstalledList;
    QPushButton* OpenButton;
    QPushButton* CloseButton;
    QPushButton* UpdateButton;
    QFrame* CurrentPanel;
    QLabel* CurrentHeading;
    QLabel* CurrentSerialNumberCaption;
    QLabel* CurrentSerialNumberLabel;
    QLabel* CurrentNameCaption;
    QLabel* CurrentNameLabel;
    QFrame* NewPanel;
    QLabel* NewHeading;
    QLabel* NewSerialNumberCaption;
    QLabel* NewSerialNumberLabel;
    QLabel* NewNameCaption;
    QLabel* NewNameLabel;
    QPushButton* ExecuteButton;
    QCheckBox* IncrementBox;
    QStatusBar* StatusBar;
    QLabel* CopyrightPanel;
    QLabel* StatusPanel;

    // Read when the window is made, saved when it closes.
    SerializerSettings Settings;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // The switch from Open to Close.
    std::optional<Switch> Connection;
    // The tray application's switch while it is lent to this window, from Open to Close.
    std::unique_ptr<OwnerLoan> Loan;

    void CreateControls();
    void OnCreated();
    void OnCloseRequested(bool& canClose);
    void OnOpenClicked();
    void OnCloseClicked();
    void OnUpdateClicked();
    void OnExecuteClicked();
    // Lets the switch go without changing its state, and ends the loan.
    void CloseSwitch();
    // Reads the installed-switch list anew and shows it.
    void ListInstalledSwitches();
    void ShowDeviceSettings();
    // The four buttons of the Closed or the Opened state.
    void ShowButtons(bool opened);
    void ShowClosed();
    void SetStatus(const QString& text);
    // Runs an event handler; an error escaping it goes to the error display.
    bool RunHandler(const std::function<void()>& handler);
};

} // namespace pellora
