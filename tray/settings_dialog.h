// SPDX-License-Identifier: GPL-3.0-or-later
// The configuration dialog: installed and used switches, the selected switch's properties,
// its name and its start and end states. Shown by "Configure...", hidden by its Close
// button. Its widgets are built when it is first shown: most sessions never show it.
#pragma once

#include <QDialog>

#include <string>
#include <vector>

class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStatusBar;

namespace pellora {

class MessageDialog;
class RadioGroup;
class UsedSwitches;

class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit SettingsDialog(UsedSwitches& switches);
    ~SettingsDialog() override;

    // Null until Build.
    QFrame* SwitchListsPanel = nullptr;
    QLabel* InstalledCaption = nullptr;
    QLabel* UsedCaption = nullptr;
    QListWidget* InstalledList = nullptr; // installed switches not used yet
    QListWidget* UsedList = nullptr;      // a row per used switch, in their order
    QPushButton* AddButton = nullptr;
    QPushButton* RemoveButton = nullptr;
    QFrame* PropertiesPanel = nullptr;
    QLabel* PropertiesCaption = nullptr;
    QLabel* SelectedSerialNumberLabel = nullptr;
    QLabel* VendorCaption = nullptr;
    QLabel* VendorLabel = nullptr;
    QLabel* ProductCaption = nullptr;
    QLabel* ProductLabel = nullptr;
    QLabel* SerialNumberCaption = nullptr;
    QLabel* SerialNumberLabel = nullptr;
    QLabel* FirmwareCaption = nullptr;
    QLabel* FirmwareLabel = nullptr;
    QLabel* TypeCaption = nullptr;
    QLabel* TypeLabel = nullptr;
    QLabel* NameCaption = nullptr;
    QLabel* NameLabel = nullptr;
    QPushButton* EditNameButton = nullptr;
    RadioGroup* StartStateGroup = nullptr;
    RadioGroup* EndStateGroup = nullptr;
    QFrame* NameEditor = nullptr;
    QLineEdit* NameEdit = nullptr;
    QPushButton* NameOkButton = nullptr;
    QPushButton* NameCancelButton = nullptr;
    QPushButton* AboutButton = nullptr;
    QPushButton* CloseButton = nullptr;
    QStatusBar* CopyrightBar = nullptr;

    MessageDialog* NoticeDialog = nullptr; // built when it first has something to say
    // The installed-switch list as last read, for the list of switches to add.
    std::vector<std::string> InstalledSwitches;

    // Builds the widgets, once; "Configure..." does it before showing.
    void Build();
    // The message dialog for notices, built when first needed.
    MessageDialog* Notice();
    // Fills both lists again, from the used switches and the installed ones.
    void RefreshLists();

    void OnInstalledListClicked();
    void OnUsedListClicked();
    void OnAddClicked();
    void OnRemoveClicked();
    void OnEditNameClicked();
    void OnNameOkClicked();
    void OnNameCancelClicked();
    void OnCloseClicked();
    void OnStartStateChosen();
    void OnEndStateChosen();

signals:
    void AboutRequested();
    // The Close button, or the window manager's, hid the dialog.
    void Closed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

public slots:
    // Esc cancels the name editor and does nothing else.
    void reject() override;

private:
    UsedSwitches& Switches;
    QListWidget* PressedList = nullptr; // the list box under a mouse press now

    void ShowProperties();
    void HideNameEditor();
    bool IsNotUsed(const std::string& serialNumber) const;
    void ConnectClicks(QListWidget* list, void (SettingsDialog::*handler)());
};

} // namespace pellora
