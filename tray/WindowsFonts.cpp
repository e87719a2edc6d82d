#include "WindowsFonts.h"

namespace {

QFont Matching(const QString& family) {
    QFont font(family);
    // Without the family itself, fontconfig picks the closest sans-serif face.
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
