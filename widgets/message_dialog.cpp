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

constexpr int ButtonWidth = 75, ButtonHeight = 25;
constexpr int ImageLeft = 8, ImageTop = 8, ImageSize = 48;

} // namespace

MessageDialogLayout LayoutMessageDialog(QSize labelSize, bool iconVisible, int buttons) {
    const int count =
        static_cast<int>(std::bitset<8>(static_cast<unsigned>(buttons) & 0xFF).count());
    MessageDialogLayout layout;
    layout.LabelLeft = iconVisible ? 80 : 16;
    layout.ClientWidth =
        std::max(layout.LabelLeft + labelSize.width() + 16, count * (ButtonWidth + 8) + 8);
    int contentHeight;
    if (iconVisible && labelSize.height() <= ImageSize) {
        layout.LabelTop = (ImageTop + ImageSize - labelSize.height()) / 2;
        contentHeight = ImageSize;
    } else {
        layout.LabelTop = 8;
        contentHeight = labelSize.height();
    }
    layout.ClientHeight = contentHeight + ButtonHeight + 24;
    layout.ButtonTop = layout.ClientHeight - ButtonHeight - 8;
    for (int j = 0; j < count; ++j)
        layout.ButtonLefts.push_back(layout.ClientWidth / (2 * count) - ButtonWidth / 2 +
                                     layout.ClientWidth * j / count);
    return layout;
}

MessageDialog::MessageDialog(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    InitArtwork();
    setWindowTitle("MsgDlg");
    setFont(WindowsFont("MS Sans Serif", 8));
    BitBtnOk = MakeButton("ok", "OK", mrOk);
    BitBtnCancel = MakeButton("cancel", "Cancel", mrCancel);
    BitBtnAbort = MakeButton("abort", "Abort", mrAbort);
    BitBtnRetry = MakeButton("retry", "&Retry", mrRetry);
    BitBtnIgnore = MakeButton("ignore", "&Ignore", mrIgnore);
    BitBtnYes = MakeButton("yes", "&Yes", mrYes);
    BitBtnNo = MakeButton("no", "&No", mrNo);
    BitBtnAll = MakeButton("all", "&All", mrAll);
    const char* const icons[] = {"warning", "error", "information", "question"};
    for (size_t i = 0; i < ImageList1.size(); ++i)
        ImageList1[i] = QPixmap(QString(":/dialog/%1.png").arg(icons[i]));
    Image1 = new QLabel(this);
    Image1->setGeometry(ImageLeft, ImageTop, ImageSize, ImageSize);
    Label1 = MakeLabel(this, 80, 8);
}

QPushButton* MessageDialog::MakeButton(const char* glyph, const QString& caption, int modalResult) {
    auto* button = new QPushButton(Glyph(glyph), caption, this);
    button->setFixedSize(ButtonWidth, ButtonHeight);
    connect(button, &QPushButton::clicked, this, [this, modalResult] { done(modalResult); });
    return button;
}

int MessageDialog::ShowMessageDialog(const QString& caption, const QString& message, int icon,
                                     int buttons) {
    // A fresh picture in the background colour, so no earlier icon remains.
    QPixmap picture(ImageSize, ImageSize);
    picture.fill(palette().color(QPalette::Window));
    setWindowTitle(caption);
    const bool iconVisible = icon >= 0 && icon < static_cast<int>(ImageList1.size());
    if (iconVisible) {
        QPainter painter(&picture);
        painter.drawPixmap(0, 0, ImageList1[icon]);
    }
    Image1->setPixmap(picture);
    Image1->setVisible(iconVisible);

    SetCaption(Label1, message);
    const MessageDialogLayout layout = LayoutMessageDialog(Label1->size(), iconVisible, buttons);
    Label1->move(layout.LabelLeft, layout.LabelTop);
    setFixedSize(layout.ClientWidth, layout.ClientHeight);

    // Placing order; the buttons were created in it, so it is their tab order too.
    QPushButton* const ordered[] = {BitBtnOk,     BitBtnCancel, BitBtnAbort, BitBtnRetry,
                                    BitBtnIgnore, BitBtnYes,    BitBtnNo,    BitBtnAll};
    const int bits[] = {mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbYes, mbNo, mbAll};
    QPushButton* first = nullptr;
    size_t j = 0;
    for (int i = 0; i < 8; ++i) {
        QPushButton* button = ordered[i];
        const bool visible = (buttons & bits[i]) != 0;
        button->setVisible(visible);
        button->move(visible ? layout.ButtonLefts[j++] : button->x(), layout.ButtonTop);
        if (visible && !first)
            first = button;
    }
    BitBtnOk->setDefault(BitBtnOk->isVisibleTo(this));
    BitBtnYes->setDefault(!BitBtnOk->isVisibleTo(this) && BitBtnYes->isVisibleTo(this));
    // Beside Cancel, Enter must take Retry: giving up would lose what is being saved.
    const bool retryFirst =
        (buttons & (mbOK | mbYes)) == 0 && (buttons & mbRetry) != 0 && (buttons & mbCancel) != 0;
    BitBtnRetry->setDefault(retryFirst);
    if (retryFirst)
        first = BitBtnRetry;
    if (first)
        first->setFocus();

    if (QScreen* where = screen())
        move(where->availableGeometry().center() - rect().center());
    return exec();
}

void MessageDialog::reject() {
    for (QPushButton* button : {BitBtnCancel, BitBtnNo})
        if (button->isVisibleTo(this)) {
            button->click();
            return;
        }
}

void MessageDialog::closeEvent(QCloseEvent* event) {
    // Closed by the window manager: the platform's modal forms end with Cancel then.
    event->accept();
    done(mrCancel);
}

} // namespace pellora
