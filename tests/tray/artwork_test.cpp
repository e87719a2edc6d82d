// SPDX-License-Identifier: GPL-3.0-or-later
#include "Artwork.h"

#include <QTest>

namespace {

// A missing or misspelt resource gives a null pixmap whose size matches none asked for, and the
// path becomes the failure message.
void CheckPicture(const QString& path, QSize size) {
    QVERIFY2(QPixmap(path).size() == size, qPrintable(path));
}

} // namespace

// A misspelt resource name gives an empty picture without any error: every picture the
// program asks for must be there, in the sizes it asks for.
class ArtworkTest : public QObject {
    Q_OBJECT
private slots:
    // InitArtwork runs once, before any case looks up a picture.
    void initTestCase() { InitArtwork(); }

    // Each tray image exists without a size suffix at 16 pixels, and in six suffixed square sizes.
    void TrayImagesInEverySize() {
        const QStringList names = {"image1", "image-on", "image-off", "image-dis"};
        for (const QString& name : names) {
            CheckPicture(":/tray/" + name + ".png", {16, 16});
            for (int size : {16, 22, 24, 32, 48, 64})
                CheckPicture(QString(":/tray/%1-%2.png").arg(name).arg(size), {size, size});
        }
        // The helper hands out the same pictures, and the four states differ at 16 pixels.
        QSet<QByteArray> distinct;
        const TTrayImage images[] = {TTrayImage::Image1, TTrayImage::ImageOn, TTrayImage::ImageOff,
                                     TTrayImage::ImageDis};
        // Compares TrayImage's 16-pixel rendering with the resource file. The file is converted to
        // the rendering's format so that only the pixels count.
        for (int i = 0; i < 4; ++i) {
            const QImage pixels = TrayImage(images[i]).pixmap(16).toImage();
            QCOMPARE(pixels,
                     QImage(":/tray/" + names[i] + ".png").convertToFormat(pixels.format()));
            distinct << QByteArray(reinterpret_cast<const char*>(pixels.constBits()),
                                   pixels.sizeInBytes());
        }
        // Four distinct byte strings in the set show that no two states share a picture.
        QCOMPARE(distinct.size(), 4);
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
        // The device picture is the only one that is not square.
        CheckPicture(":/pictures/device.png", {256, 282});
        // The application icon comes in eight suffixed sizes, plus an unsuffixed one at 256.
        for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
            CheckPicture(QString(":/app/pellora-%1.png").arg(size), {size, size});
        CheckPicture(":/app/pellora.png", {256, 256});
    }
};

QTEST_MAIN(ArtworkTest)
#include "artwork_test.moc"
