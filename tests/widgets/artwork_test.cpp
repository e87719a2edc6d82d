// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/artwork.h"

#include <QPainter>
#include <QTest>

namespace pellora {

namespace {

void CheckPicture(const QString& path, QSize size) {
    QVERIFY2(QPixmap(path).size() == size, qPrintable(path));
}

// The icon an ordinary QIcon makes of every size of a picture at once.
QIcon AllSizesAtOnce(const QString& stem, std::initializer_list<int> sizes) {
    QIcon icon;
    for (int size : sizes)
        icon.addFile(QString("%1-%2.png").arg(stem).arg(size), QSize(size, size));
    return icon;
}

QImage Painted(const QIcon& icon, const QRect& rect, QIcon::Mode mode) {
    QImage canvas(80, 80, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    icon.paint(&painter, rect, Qt::AlignCenter, mode);
    return canvas;
}

} // namespace

// A misspelt resource name gives an empty picture without any error: every picture the
// program asks for must be there, in the sizes it asks for.
class ArtworkTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { InitArtwork(); }

    void TrayImagesInEverySize() {
        const QStringList names = {"image1", "image-on", "image-off", "image-dis"};
        for (const QString& name : names) {
            CheckPicture(":/tray/" + name + ".png", {16, 16});
            for (int size : {16, 22, 24, 32, 48, 64})
                CheckPicture(QString(":/tray/%1-%2.png").arg(name).arg(size), {size, size});
        }
        // The helper hands out the same pictures, and the four states differ at 16 pixels.
        QSet<QByteArray> distinct;
        const TrayImageKind images[] = {TrayImageKind::Several, TrayImageKind::On,
                                        TrayImageKind::Off, TrayImageKind::Disconnected};
        for (int i = 0; i < 4; ++i) {
            const QImage pixels = TrayImage(images[i]).pixmap(16).toImage();
            QCOMPARE(pixels,
                     QImage(":/tray/" + names[i] + ".png").convertToFormat(pixels.format()));
            distinct << QByteArray(reinterpret_cast<const char*>(pixels.constBits()),
                                   pixels.sizeInBytes());
        }
        QCOMPARE(distinct.size(), 4);
    }

    // Decoding a size only when it is asked for hands out the very pixels an icon of every
    // size would: sizes between, above and below the drawn ones, in every mode, asked for in
    // any order.
    void IconsDecodedOnDemandMatchIconsOfAllSizes() {
        const struct {
            QIcon Lazy;
            QIcon Eager;
        } icons[] = {
            {TrayImage(TrayImageKind::On),
             AllSizesAtOnce(":/tray/image-on", {16, 22, 24, 32, 48, 64})},
            {TrayImage(TrayImageKind::Several),
             AllSizesAtOnce(":/tray/image1", {16, 22, 24, 32, 48, 64})},
            {Glyph("ok"), AllSizesAtOnce(":/glyphs/ok", {16, 32})},
        };
        for (const auto& icon : icons) {
            QCOMPARE(icon.Lazy.availableSizes(), icon.Eager.availableSizes());
            for (int size : {22, 8, 16, 20, 23, 40, 64, 80})
                for (QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active}) {
                    const QSize asked(size, size);
                    const QByteArray what = QByteArray::number(size) + " mode " +
                                            QByteArray::number(static_cast<int>(mode));
                    QVERIFY2(icon.Lazy.actualSize(asked, mode) ==
                                 icon.Eager.actualSize(asked, mode),
                             what.constData());
                    QVERIFY2(icon.Lazy.pixmap(asked, mode).toImage() ==
                                 icon.Eager.pixmap(asked, mode).toImage(),
                             what.constData());
                    const QRect rect(3, 5, size * 3 / 4, size * 3 / 4);
                    QVERIFY2(Painted(icon.Lazy, rect, mode) == Painted(icon.Eager, rect, mode),
                             what.constData());
                }
        }
    }

    void GlyphsAndPictures() {
        for (const char* name : {"ok", "cancel", "abort", "retry", "ignore", "yes", "no", "all",
                                 "add", "remove", "edit", "about", "close", "info"}) {
            CheckPicture(QString(":/glyphs/%1.png").arg(name), {16, 16});
            CheckPicture(QString(":/glyphs/%1-16.png").arg(name), {16, 16});
            CheckPicture(QString(":/glyphs/%1-32.png").arg(name), {32, 32});
        }
        for (const char* name : {"warning", "error", "information", "question"})
            CheckPicture(QString(":/dialog/%1.png").arg(name), {48, 48});
        CheckPicture(":/pictures/device.png", {256, 282});
        for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
            CheckPicture(QString(":/app/pellora-%1.png").arg(size), {size, size});
        CheckPicture(":/app/pellora.png", {256, 256});
    }
};

} // namespace pellora

QTEST_MAIN(pellora::ArtworkTest)
#include "artwork_test.moc"
