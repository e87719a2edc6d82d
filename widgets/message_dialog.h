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

// Where the dialog's parts go, worked out from the label's measured size.
struct MessageDialogLayout {
    int ClientWidth = 0, ClientHeight = 0;
    int LabelLeft = 0, LabelTop = 0;
    int ButtonTop = 0;
    std::vector<int> ButtonLefts; // of the visible buttons, in placing order
};

class MessageDialog : public QDialog {
    Q_OBJECT
public:
    // The buttons a message offers, any combination of them; numbered as the platform's
    // message-dialog buttons.
    enum class Button {
        Yes = 1 << 0,
        No = 1 << 1,
        Ok = 1 << 2,
        Cancel = 1 << 3,
        Abort = 1 << 4,
        Retry = 1 << 5,
        Ignore = 1 << 6,
        All = 1 << 7,
    };
    Q_DECLARE_FLAGS(Buttons, Button)
    // How the dialog ended: the button chosen, or None.
    enum class Result { None = 0, Ok, Cancel, Abort, Retry, Ignore, Yes, No, All };
    // The picture beside the text; any value but the first four shows none.
    enum class Icon { Warning = 0, Error, Information, Confirmation, None };

    explicit MessageDialog(QWidget* owner = nullptr);
    // Shows the dialog modally and returns the button that ended it. Only the eight buttons'
    // bits of `buttons` count.
    Result ShowMessage(const QString& caption, const QString& message, Icon icon, Buttons buttons);
    // Ends the dialog as the button would.
    void End(Result result);

    QPushButton* OkButton;
    QPushButton* CancelButton;
    QPushButton* AbortButton;
    QPushButton* RetryButton;
    QPushButton* IgnoreButton;
    QPushButton* YesButton;
    QPushButton* NoButton;
    QPushButton* AllButton;
    std::array<QPixmap, 4> IconPictures; // in the order of Icon
    QLabel* IconLabel;
    QLabel* MessageLabel;

public slots:
    // Esc: the visible cancel button ends the dialog; without one Esc does nothing.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QPushButton* MakeButton(const char* glyph, const QString& caption, Result result);
};

Q_DECLARE_OPERATORS_FOR_FLAGS(MessageDialog::Buttons)

MessageDialogLayout LayoutMessageDialog(QSize labelSize, bool iconVisible,
                                        MessageDialog::Buttons buttons);

} // namespace pellora
