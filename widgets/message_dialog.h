// SPDX-License-Identifier: GPL-3.0-or-later
// The tray application's own message dialog: caption, a 48x48 icon, a text of one or more
// lines and any combination of eight standard buttons, laid out to fit on every call.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QSize>

#include <array>
#include <vector>

class QLabel;
class QPushButton;

namespace pellora {

// Modal results and button mask bits, numbered as the platform's message-dialog buttons.
enum { mrNone = 0, mrOk, mrCancel, mrAbort, mrRetry, mrIgnore, mrYes, mrNo, mrAll };
enum {
    mbYes = 1 << 0,
    mbNo = 1 << 1,
    mbOK = 1 << 2,
    mbCancel = 1 << 3,
    mbAbort = 1 << 4,
    mbRetry = 1 << 5,
    mbIgnore = 1 << 6,
    mbAll = 1 << 7,
};
// Icon indexes; any other index shows no icon.
enum { mtWarning = 0, mtError, mtInformation, mtConfirmation };

// Where the dialog's parts go, worked out from the label's measured size.
struct MessageDialogLayout {
    int ClientWidth = 0, ClientHeight = 0;
    int LabelLeft = 0, LabelTop = 0;
    int ButtonTop = 0;
    std::vector<int> ButtonLefts; // of the visible buttons, in placing order
};
MessageDialogLayout LayoutMessageDialog(QSize labelSize, bool iconVisible, int buttons);

class MessageDialog : public QDialog {
    Q_OBJECT
public:
    explicit MessageDialog(QWidget* owner = nullptr);
    // Shows the dialog modally and returns the modal result of the button that ended it.
    // Only bits 0 to 7 of `buttons` count.
    int ShowMessageDialog(const QString& caption, const QString& message, int icon, int buttons);

    QPushButton* BitBtnOk;
    QPushButton* BitBtnCancel;
    QPushButton* BitBtnAbort;
    QPushButton* BitBtnRetry;
    QPushButton* BitBtnIgnore;
    QPushButton* BitBtnYes;
    QPushButton* BitBtnNo;
    QPushButton* BitBtnAll;
    std::array<QPixmap, 4> ImageList1;
    QLabel* Image1;
    QLabel* Label1;

public slots:
    // Esc: the visible cancel button ends the dialog; without one Esc does nothing.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QPushButton* MakeButton(const char* glyph, const QString& caption, int modalResult);
};

} // namespace pellora
