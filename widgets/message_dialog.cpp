// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/message_dialog.h"

#include "widgets/artwork.h"
#include "widgets/form_helpers.h"
#include "widgets/windows_fonts.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>

#include <algorithm>
#include <bitset>

namespace pellora {

namespace {

// Every button has this one size; the icon is a 48-pixel square at (8, 8).
constexpr int ButtonWidth = 75, ButtonHeight = 25;
constexpr int ImageLeft = 8, ImageTop = 8, ImageSize = 48;

} // namespace

// Example: label 200x13, icon shown, Ok|Cancel: count 2, LabelLeft 80, width max(296, 174) = 296,
// LabelTop (56-13)/2 = 21, height 48+25+24 = 97, ButtonTop 64, ButtonLefts 37 and 185.
MessageDialogLayout LayoutMessageDialog(QSize labelSize, bool iconVisible,
                                        MessageDialog::Buttons buttons) {
    // Only the low eight bits, the eight buttons, are counted, the same bits ShowMessage tests.
    const int count =
        static_cast<int>(std::bitset<8>(static_cast<unsigned>(buttons.toInt()) & 0xFF).count());
    MessageDialogLayout layout;
    layout.LabelLeft = iconVisible ? 80 : 16;
    // The width is the larger of the text's need and the button row's need, 83 pixels per button
    // plus 8.
    layout.ClientWidth =
        std::max(layout.LabelLeft + labelSize.width() + 16, count * (ButtonWidth + 8) + 8);
    int contentHeight;
    // A text no taller than the icon is placed against the icon's height; a taller one starts at
    // the top and sets the height itself.
    if (iconVisible && labelSize.height() <= ImageSize) {
        layout.LabelTop = (ImageTop + ImageSize - labelSize.height()) / 2;
        contentHeight = ImageSize;
    } else {
        layout.LabelTop = 8;
        contentHeight = labelSize.height();
    }
    layout.ClientHeight = contentHeight + ButtonHeight + 24;
    layout.ButtonTop = layout.ClientHeight - ButtonHeight - 8;
    // Each button is centred in an equal share of the width; ShowMessage takes exactly count
    // entries from this list.
    for (int j = 0; j < count; ++j)
        layout.ButtonLefts.push_back(layout.ClientWidth / (2 * count) - ButtonWidth / 2 +
                                     layout.ClientWidth * j / count);
    return layout;
}

// Creates all eight buttons once; each ShowMessage call only shows, hides and moves them. The
// hints give a title bar without a close button.
MessageDialog::MessageDialog(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    InitArtwork();
    setWindowTitle("MsgDlg");
    setFont(WindowsFont("MS Sans Serif", 8));
    OkButton = MakeButton("ok", "OK", Result::Ok);
    CancelButton = MakeButton("cancel", "Cancel", Result::Cancel);
    AbortButton = MakeButton("abort", "Abort", Result::Abort);
    RetryButton = MakeButton("retry", "&Retry", Result::Retry);
    IgnoreButton = MakeButton("ignore", "&Ignore", Result::Ignore);
    YesButton = MakeButton("yes", "&Yes", Result::Yes);
    NoButton = MakeButton("no", "&No", Result::No);
    AllButton = MakeButton("all", "&All", Result::All);
    // Names in the order of Icon's first four values, so an Icon value indexes IconPictures
    // directly.
    const char* const icons[] = {"warning", "error", "information", "question"};
    for (size_t i = 0; i < IconPictures.size(); ++i)
        IconPictures[i] = QPixmap(QString(":/dialog/%1.png").arg(icons[i]));
    IconLabel = new QLabel(this);
    IconLabel->setGeometry(ImageLeft, ImageTop, ImageSize, ImageSize);
    // Made by MakeLabel, so the message is plain text and the label sizes itself.
    MessageLabel = MakeLabel(this, 80, 8);
}

QPushButton* MessageDialog::MakeButton(const char* glyph, const QString& caption, Result result) {
    auto* button = new QPushButton(Glyph(glyph), caption, this);
    button->setFixedSize(ButtonWidth, ButtonHeight);
    // Each button ends the dialog with its own Result.
    connect(button, &QPushButton::clicked, this, [this, result] { End(result); });
    return button;
}

void MessageDialog::End(Result result) {
    // The number given to done becomes exec's return value in ShowMessage.
    done(static_cast<int>(result));
}

// The dialog is reused; the icon, label, size and buttons are all set again on every call.
MessageDialog::Result MessageDialog::ShowMessage(const QString& caption, const QString& message,
                                                 Icon icon, Buttons buttons) {
    // A fresh picture in the background colour, so no earlier icon remains.
    QPixmap picture(ImageSize, ImageSize);
    picture.fill(palette().color(QPalette::Window));
    setWindowTitle(caption);
    // Icon::None, value 4, and any other value outside 0 to 3 leave the icon hidden.
    const int iconIndex = static_cast<int>(icon);
    const bool iconVisible = iconIndex >= 0 && iconIndex < static_cast<int>(IconPictures.size());
    if (iconVisible) {
        QPainter painter(&picture);
        painter.drawPixmap(0, 0, IconPictures[iconIndex]);
    }
    IconLabel->setPixmap(picture);
    IconLabel->setVisible(iconVisible);

    // The label must be sized to the new text before the layout reads its size.
    SetCaption(MessageLabel, message);
    const MessageDialogLayout layout =
        LayoutMessageDialog(MessageLabel->size(), iconVisible, buttons);
    MessageLabel->move(layout.LabelLeft, layout.LabelTop);
    setFixedSize(layout.ClientWidth, layout.ClientHeight);

    // Placing order; the buttons were created in it, so it is their tab order too.
    QPushButton* const ordered[] = {OkButton,     CancelButton, AbortButton, RetryButton,
                                    IgnoreButton, YesButton,    NoButton,    AllButton};
    const Button bits[] = {Button::Ok,     Button::Cancel, Button::Abort, Button::Retry,
                           Button::Ignore, Button::Yes,    Button::No,    Button::All};
    QPushButton* first = nullptr;
    size_t j = 0;
    for (int i = 0; i < 8; ++i) {
        QPushButton* button = ordered[i];
        const bool visible = buttons.testFlag(bits[i]);
        button->setVisible(visible);
        // j advances only for visible buttons, so the k-th visible button takes the k-th left
        // position; hidden ones keep their x.
        button->move(visible ? layout.ButtonLefts[j++] : button->x(), layout.ButtonTop);
        if (visible && !first)
            first = button;
    }
    // Ok is the default when shown, otherwise Yes when shown.
    OkButton->setDefault(OkButton->isVisibleTo(this));
    YesButton->setDefault(!OkButton->isVisibleTo(this) && YesButton->isVisibleTo(this));
    // Beside Cancel, Enter must take Retry: giving up would lose what is being saved.
    const bool retryFirst = !buttons.testAnyFlags(Button::Ok | Button::Yes) &&
                            buttons.testFlags(Button::Retry | Button::Cancel);
    // Retry becomes default and focused only with Cancel beside it and neither Ok nor Yes shown.
    RetryButton->setDefault(retryFirst);
    if (retryFirst)
        first = RetryButton;
    // Otherwise focus goes to the first visible button in placing order; with no buttons nothing
    // is focused.
    if (first)
        first->setFocus();

    // Centred on the screen the dialog is on; with no screen it keeps its place.
    if (QScreen* where = screen())
        move(where->availableGeometry().center() - rect().center());
    return static_cast<Result>(exec());
}

void MessageDialog::reject() {
    // Cancel is tried before No, and click() ends the dialog through the button's own handler.
    for (QPushButton* button : {CancelButton, NoButton})
        if (button->isVisibleTo(this)) {
            button->click();
            return;
        }
}

void MessageDialog::closeEvent(QCloseEvent* event) {
    // Closed by the window manager: the platform's modal forms end with Cancel then.
    event->accept();
    // Ends with Result::Cancel whichever buttons are shown.
    End(Result::Cancel);
}

} // namespace pellora
