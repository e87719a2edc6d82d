// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/artwork.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QString>

#include <algorithm>
#include <vector>

// Q_INIT_RESOURCE must not stand inside a namespace.
static void InitArtworkResource() {
    Q_INIT_RESOURCE(artwork);
}

namespace pellora {

void InitArtwork() {
    // The resources live in a static library: registering them here also keeps the linker
    // from dropping them.
    static const bool done = (InitArtworkResource(), true);
    (void)done;
}

namespace {

// A picture drawn in several sizes, "stem-size.png" each, decoded one size at a time when it is
// first asked for: the tray asks for one size of one state, most windows are never shown. What
// it hands out is what an icon holding every size would hand out, since the size chosen is the
// one that icon would choose: the smallest not smaller than asked, else the largest.
class SizedPictureEngine : public QIconEngine {
public:
    SizedPictureEngine(const QString& stem, std::vector<int> sizes)
        : Stem(stem), Sizes(std::move(sizes)) {
        std::sort(Sizes.begin(), Sizes.end());
    }

    QIconEngine* clone() const override { return new SizedPictureEngine(*this); }

    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        QList<QSize> sizes;
        if (mode == QIcon::Normal && state == QIcon::Off)
            for (int size : Sizes)
                sizes.append(QSize(size, size));
        return sizes;
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        QSize actual(BestSize(size), BestSize(size));
        if (actual.width() > size.width() || actual.height() > size.height())
            actual.scale(size, Qt::KeepAspectRatio);
        return actual;
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        const int best = BestSize(size);
        if (std::find(Decoded.begin(), Decoded.end(), best) == Decoded.end()) {
            Decoded.push_back(best);
            Loaded.addFile(QString("%1-%2.png").arg(Stem).arg(best), QSize(best, best));
        }
        return Loaded.pixmap(size, 1.0, mode, state);
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        const QPaintDevice* device = painter->device();
        const qreal ratio = device ? device->devicePixelRatio() : qApp->devicePixelRatio();
        painter->drawPixmap(rect, pixmap(rect.size() * ratio, mode, state));
    }

private:
    int BestSize(const QSize& size) const {
        const qint64 asked = qint64(size.width()) * size.height();
        for (int candidate : Sizes)
            if (qint64(candidate) * candidate >= asked)
                return candidate;
        return Sizes.back();
    }

    QString Stem;
    std::vector<int> Sizes; // ascending
    std::vector<int> Decoded;
    QIcon Loaded; // the sizes decoded so far
};

QIcon IconOfSizes(const QString& stem, std::vector<int> sizes) {
    InitArtwork();
    return QIcon(new SizedPictureEngine(stem, std::move(sizes)));
}

} // namespace

QIcon TrayImage(TrayImageKind image) {
    static const char* const names[] = {"image1", "image-on", "image-off", "image-dis"};
    return IconOfSizes(QString(":/tray/") + names[static_cast<int>(image)],
                       {16, 22, 24, 32, 48, 64});
}

QIcon Glyph(const QString& name) {
    return IconOfSizes(":/glyphs/" + name, {16, 32});
}

} // namespace pellora
