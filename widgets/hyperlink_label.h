// SPDX-License-Identifier: GPL-3.0-or-later
// A label that acts as a link: it shows an address, highlights under the mouse and opens
// the address with the desktop's handler when clicked.
#pragma once

#include <QLabel>
#include <QUrl>

namespace pellora {

class HyperlinkLabel : public QLabel {
    Q_OBJECT
public:
    enum class LinkKind { Address, Mail };

    explicit HyperlinkLabel(QWidget* parent = nullptr);

    QString Address;
    LinkKind Kind = LinkKind::Address;
    QString MailSubject;
    bool MouseTracking = true;

    // Address: the address unchanged; mail: "mailto:" + address, and "?subject=" + the
    // percent-encoded subject when one is set.
    QUrl Url() const;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void Highlight(bool on);
};

} // namespace pellora
