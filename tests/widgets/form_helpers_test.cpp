// SPDX-License-Identifier: GPL-3.0-or-later
// The pieces the windows are built from, on the offscreen platform.
#include "widgets/form_helpers.h"

#include <QApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QTest>

#include <memory>

namespace pellora {

class FormHelpersTest : public QObject {
    Q_OBJECT

private slots:
    // Each row is checked in both directions by deviceTexts, so every row must round-trip. In
    // "upper half", bytes 0x80 and 0x9f must show as the euro sign and Ÿ, the Windows-1252
    // characters, rather than the C1 control codes a Latin-1 reading would give.
    void deviceTexts_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("shown");
        QTest::newRow("ascii") << QByteArray("KV000001") << QString("KV000001");
        QTest::newRow("latin") << QByteArray("Caf\xe9") << QString::fromUtf8("Caf\u00e9");
        QTest::newRow("upper half")
            << QByteArray("\x80\x9f\xff") << QString::fromUtf8("\u20ac\u0178\u00ff");
        QTest::newRow("empty") << QByteArray() << QString();
    }

    void deviceTexts() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, shown);
        // Both conversions come from the same row, so a change to only one direction fails here.
        QCOMPARE(DeviceText(bytes.toStdString()), shown);
        QCOMPARE(DeviceBytes(shown), bytes.toStdString());
    }

    void typedCharactersOutsideWindows1252BecomeQuestionMarks() {
        // Each character without a Windows-1252 byte becomes exactly one '?'. The emoji is two
        // UTF-16 units in the QString yet yields a single '?', so the four characters give four
        // bytes.
        QCOMPARE(DeviceBytes(QString::fromUtf8("a\u65e5b\U0001F600")), "a?b?");
    }

    void panels_data() {
        QTest::addColumn<bool>("bevel");
        QTest::addColumn<int>("frameStyle");
        QTest::newRow("raised") << true << int(QFrame::Panel | QFrame::Raised);
        QTest::newRow("flat") << false << int(QFrame::NoFrame | QFrame::Plain);
    }

    void panels() {
        QFETCH(bool, bevel);
        QFETCH(int, frameStyle);
        QWidget form;
        // The arguments are parent, x, y, width, height and bevel, as the geometry check below
        // shows.
        const QFrame* panel = MakePanel(&form, 98, 328, 405, 29, bevel);
        QCOMPARE(panel->parentWidget(), &form);
        QCOMPARE(panel->geometry(), QRect(98, 328, 405, 29));
        QCOMPARE(panel->frameStyle(), frameStyle);
    }

    void panelsAreRaisedUnlessAsked() {
        QWidget form;
        // With the bevel argument left out, the panel is raised, the same as passing true.
        QCOMPARE(MakePanel(&form, 0, 0, 10, 10)->frameStyle(), int(QFrame::Panel | QFrame::Raised));
    }

    // Widths are pixels in 8-point Sans Serif. The empty row still expects a 6-pixel label, so the
    // width is not the bare text advance.
    void labels_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<QSize>("size");
        QTest::newRow("caption") << "Serial number:" << false << QSize(81, 13);
        QTest::newRow("bold caption") << "Installed devices:" << true << QSize(109, 13);
        // Labels are plain text, so tags and the entity are measured and shown as the characters
        // written.
        QTest::newRow("markup stays text")
            << "<b>Desk</b> lamp &amp; more" << false << QSize(185, 13);
        QTest::newRow("empty") << QString() << false << QSize(6, 13);
    }

    // Placed, sized to the whole text as written, in the form's font: the sizes are those of
    // the texts in the 8-point sans serif the test machines have.
    void labels() {
        QFETCH(QString, text);
        QFETCH(bool, bold);
        QFETCH(QSize, size);
        QWidget form;
        form.setFont(QFont("Sans Serif", 8));
        const QLabel* label = MakeLabel(&form, 8, 32, text, bold);
        QCOMPARE(label->parentWidget(), &form);
        QCOMPARE(label->text(), text);
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->geometry(), QRect(QPoint(8, 32), size));
        QCOMPARE(label->font().family(), form.font().family());
        QCOMPARE(label->font().pointSize(), form.font().pointSize());
        QCOMPARE(label->font().bold(), bold);
        // Independent of the fixed sizes above, the label must be at least as wide as the whole
        // text in its own font.
        QVERIFY(label->width() >= QFontMetrics(label->font()).horizontalAdvance(text));
    }

    void labelsOfOtherKinds() {
        // A QLabel subclass checks that the template form of MakeLabel builds the requested type
        // and applies the same plain-text format and sizing.
        struct Marked : QLabel {
            using QLabel::QLabel;
        };
        QWidget form;
        form.setFont(QFont("Sans Serif", 8));
        const Marked* label = MakeLabel<Marked>(&form, 8, 22, "kind");
        QCOMPARE(label->text(), "kind");
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->geometry(), QRect(8, 22, 24, 13));
    }

    void captionsResizeTheLabel() {
        QWidget form;
        form.setFont(QFont("Sans Serif", 8));
        QLabel* label = MakeLabel(&form, 88, 32, "---");
        QCOMPARE(label->geometry(), QRect(88, 32, 12, 13));
        // SetCaption refits only the width to the new text: 12 for "---" becomes 160, while
        // position and height stay.
        SetCaption(label, "KV000001 <i>and</i> more");
        QCOMPARE(label->text(), "KV000001 <i>and</i> more");
        QCOMPARE(label->geometry(), QRect(88, 32, 160, 13));
    }
};

} // namespace pellora

QTEST_MAIN(pellora::FormHelpersTest)
#include "form_helpers_test.moc"
