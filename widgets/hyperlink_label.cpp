// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/hyperlink_label.h"

#include "widgets/windows_fonts.h"

#include <QDesktopServices>
#include <QMouseEvent>

namespace pellora {

HyperlinkLabel::HyperlinkLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setCursor(Qt::PointingHandCursor);
    setFont(WindowsPixelFont("Tahoma", 11));
    // Starts in the resting look: navy text, no underline.
    Highlight(false);
}

// An address link is passed to QUrl as given. A mail link is built by hand and parsed strictly,
// e.g. subject "a b" gives "mailto:x?subject=a%20b".
QUrl HyperlinkLabel::Url() const {
    if (Kind == LinkKind::Address)
        return QUrl(Address);
    QString url = "mailto:" + Address;
    if (!MailSubject.isEmpty())
        url += "?subject=" + QString::fromLatin1(QUrl::toPercentEncoding(MailSubject));
    return QUrl(url, QUrl::StrictMode);
}

// Changes the label's own palette and font: blue underlined while on, navy 0x000080 plain while
// off.
void HyperlinkLabel::Highlight(bool on) {
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, on ? QColor(Qt::blue) : QColor(0, 0, 0x80));
    setPalette(colours);
    QFont underlined = font();
    underlined.setUnderline(on);
    setFont(underlined);
}

void HyperlinkLabel::enterEvent(QEnterEvent* event) {
    // With MouseTracking off the label keeps its resting look.
    if (MouseTracking)
        Highlight(true);
    QLabel::enterEvent(event);
}

void HyperlinkLabel::leaveEvent(QEvent* event) {
    if (MouseTracking)
        Highlight(false);
    QLabel::leaveEvent(event);
}

void HyperlinkLabel::mouseReleaseEvent(QMouseEvent* event) {
    // The address opens only when the left button is released inside the label, so dragging off
    // the label first cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        QDesktopServices::openUrl(Url());
    QLabel::mouseReleaseEvent(event);
}

} // namespace pellora
