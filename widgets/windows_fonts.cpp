// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/windows_fonts.h"

#include <QStringList>

namespace pellora {

namespace {

QFont Matching(const QString& family) {
    QFont font;
    // The designed faces are narrow; the stand-ins keep the texts within the designed
    // boxes: first a face with their widths, then a condensed one, then any sans-serif.
    font.setFamilies({family, "Liberation Sans", "DejaVu Sans Condensed"});
    font.setStyleHint(QFont::SansSerif);
    return font;
}

} // namespace

QFont WindowsFont(const QString& family, int pointSize) {
    QFont font = Matching(family);
    font.setPointSize(pointSize);
    return font;
}

QFont WindowsPixelFont(const QString& family, int pixelHeight) {
    QFont font = Matching(family);
    font.setPixelSize(pixelHeight);
    return font;
}

} // namespace pellora
