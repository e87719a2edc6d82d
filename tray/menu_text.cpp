// SPDX-License-Identifier: GPL-3.0-or-later
#include "tray/menu_text.h"

namespace pellora {

QString MenuCaption(QString text) {
    return text.replace('&', "&&");
}

QString ExportedMenuLabel(const QString& caption) {
    QString label;
    bool keyMarked = false;
    for (qsizetype i = 0; i < caption.size(); ++i) {
        const QChar c = caption[i];
        if (c == '_') {
            label += "__";
        } else if (c != '&') {
            label += c;
        } else if (i + 1 < caption.size() && caption[i + 1] == '&') {
            label += '&';
            ++i;
        } else if (!keyMarked && i + 1 < caption.size()) {
            // Qt takes the first mark for the access key and shows no other mark.
            label += '_';
            keyMarked = true;
        }
    }
    return label;
}

} // namespace pellora
