// SPDX-License-Identifier: GPL-3.0-or-later
// The first-use information window: tells a new user where the application lives and how
// to configure it. Shown without waiting for it, at most once per run.
#pragma once

#include <QDialog>

class QCheckBox;
class QPlainTextEdit;
class QPushButton;

namespace pellora {

class WelcomeWindow : public QDialog {
    Q_OBJECT
public:
    explicit WelcomeWindow(QWidget* owner = nullptr);

    QPlainTextEdit* Memo1;
    QCheckBox* CheckBoxInfo;
    QPushButton* BitBtnInfo;

    // Stores the check box in ShowInfoAtStart and hides the window. Closing it any other
    // way leaves ShowInfoAtStart as it was.
    void BitBtnInfoClick();
};

// Null until the main form first shows it.
extern WelcomeWindow* FormInfo;

} // namespace pellora
