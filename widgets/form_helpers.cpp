// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/form_helpers.h"

#include "common/text_encoding.h"

#include <QFrame>

namespace pellora {

// Device bytes are Windows-1252; they go through UTF-8, which fromStdString reads.
QString DeviceText(const std::string& bytes) {
    return QString::fromStdString(Windows1252ToUtf8(bytes));
}

// toStdString yields UTF-8, which is then narrowed to Windows-1252.
std::string DeviceBytes(const QString& text) {
    return Utf8ToWindows1252(text.toStdString());
}

QFrame* MakePanel(QWidget* parent, int left, int top, int width, int height, bool bevel) {
    auto* panel = new QFrame(parent);
    // Without the bevel the frame keeps QFrame's default style.
    if (bevel)
        panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setGeometry(left, top, width, height);
    return panel;
}

// Plain text keeps a device text containing "<" from being read as markup. The bold font is set
// before SetCaption, so the size is measured with it.
void SetUpLabel(QLabel* label, int left, int top, const QString& text, bool bold) {
    label->setTextFormat(Qt::PlainText);
    if (bold) {
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    }
    label->move(left, top);
    SetCaption(label, text);
}

void SetCaption(QLabel* label, const QString& text) {
    label->setText(text);
    // Resizes the label to its new text; without this a longer text would be clipped.
    label->adjustSize();
}

} // namespace pellora
