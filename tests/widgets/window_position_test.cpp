// SPDX-License-Identifier: GPL-3.0-or-later
// Saved window positions on the offscreen platform's one screen, 800 by 800 at the origin:
// a window with any part on it opens where it was saved, any other at the screen's top left.
#include "widgets/window_position.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QTest>

namespace pellora {

class WindowPositionTest : public QObject {
    Q_OBJECT

private slots:
    // Every row below assumes this 800-by-800 screen; with another screen the test stops here
    // instead of failing row by row.
    void initTestCase() {
        QCOMPARE(QGuiApplication::primaryScreen()->availableGeometry(), QRect(0, 0, 800, 800));
    }

    void savedPositions_data() {
        QTest::addColumn<QPoint>("saved");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("shown");
        const QSize window(505, 348);
        QTest::newRow("on the screen") << QPoint(10, 10) << window << QPoint(10, 10);
        QTest::newRow("elsewhere on it") << QPoint(30, 40) << window << QPoint(30, 40);
        QTest::newRow("partly left") << QPoint(-100, 50) << window << QPoint(-100, 50);
        QTest::newRow("partly left, further") << QPoint(-200, 40) << window << QPoint(-200, 40);
        // The 505-wide window at -504 still covers column 0 (-504+505 = 1). At -505 it ends
        // exactly at 0, touches no pixel and falls back to the origin.
        QTest::newRow("one column left") << QPoint(-504, 0) << window << QPoint(-504, 0);
        QTest::newRow("just left") << QPoint(-505, 0) << window << QPoint(0, 0);
        // The same rule holds vertically with the height of 348: -347 keeps one row, and -348
        // keeps none.
        QTest::newRow("one row above") << QPoint(0, -347) << window << QPoint(0, -347);
        QTest::newRow("just above") << QPoint(0, -348) << window << QPoint(0, 0);
        // At 799,799 only the bottom-right pixel is covered, and that is enough to keep the saved
        // place.
        QTest::newRow("last pixel") << QPoint(799, 799) << window << QPoint(799, 799);
        QTest::newRow("just beyond the corner") << QPoint(800, 800) << window << QPoint(0, 0);
        QTest::newRow("far left") << QPoint(-3000, 10) << window << QPoint(0, 0);
        QTest::newRow("far above") << QPoint(10, -3000) << window << QPoint(0, 0);
        QTest::newRow("far up and left") << QPoint(-5000, -5000) << window << QPoint(0, 0);
        // Overlap depends on the size as well: 1001 wide at -1000 reaches column 0, which a
        // 505-wide window there would not.
        QTest::newRow("larger window reaches it")
            << QPoint(-1000, 0) << QSize(1001, 100) << QPoint(-1000, 0);
    }

    void savedPositions() {
        QFETCH(QPoint, saved);
        QFETCH(QSize, size);
        QFETCH(QPoint, shown);
        QCOMPARE(OnScreenPosition(saved, size), shown);
    }
};

} // namespace pellora

QTEST_MAIN(pellora::WindowPositionTest)
#include "window_position_test.moc"
