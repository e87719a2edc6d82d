// SPDX-License-Identifier: GPL-3.0-or-later
// The first-use information window: tells a new user where the application lives and how
// to configure it. Shown without waiting for it, at most once per run.
#pragma once

#include <QDialog>

class QCheckBox;
class QPlainTextEdit;
class QPushButton;

namespace pellora {

class TraySettings;

class WelcomeWindow : public QDialog {
    Q_OBJECT
public:
    explicit WelcomeWindow(TraySettings& settings, QWidget* owner = nullptr);

    QPlainTextEdit* TextView;
    QCheckBox* ShowAtStartBox;
    QPushButton* OkButton;

    // Stores the check box in ShowWelcomeAtStart and hides the window. Closing it any other
    // way leaves ShowWelcomeAtStart as it was.
    void OnOkClicked();

private:
    TraySettings& Settings;
};

} // namespace pellora
