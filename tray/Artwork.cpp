// SPDX-License-Identifier: GPL-3.0-or-later
#include "Artwork.h"

#include <QString>

// Q_INIT_RESOURCE must not stand inside a namespace.
static void InitArtworkResource() {
    Q_INIT_RESOURCE(artwork);
}

void InitArtwork() {
    // The resources live in a static library: registering them here also keeps the linker
    // from dropping them.
    static const bool done = (InitArtworkResource(), true);
    (void)done;
}

namespace {

QIcon IconOfSizes(const QString& stem, std::initializer_list<int> sizes) {
    InitArtwork();
    QIcon icon;
    for (int size : sizes)
        icon.addFile(QString("%1-%2.png").arg(stem).arg(size), QSize(size, size));
    return icon;
}

} // namespace

QIcon TrayImage(TTrayImage image) {
    static const char* const names[] = {"image1", "image-on", "image-off", "image-dis"};
    return IconOfSizes(QString(":/tray/") + names[static_cast<int>(image)],
                       {16, 22, 24, 32, 48, 64});
}

QIcon Glyph(const QString& name) {
    return IconOfSizes(":/glyphs/" + name, {16, 32});
}
