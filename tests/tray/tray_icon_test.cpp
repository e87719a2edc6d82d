// SPDX-License-Identifier: GPL-3.0-or-later
// The notification icon: one icon per TrayIcon, and every activation arriving as the click it
// stands for.
#include "tray/tray_icon.h"

#include <QPixmap>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTextDocument>

namespace pellora {

namespace {

// A 16x16 one-colour pixmap. Each call gives a distinct QIcon, so cacheKey tells which picture the
// tray shows.
QIcon Filled(Qt::GlobalColor color) {
    QPixmap picture(16, 16);
    picture.fill(color);
    return QIcon(picture);
}

// The text a tip shows where Qt draws it: like every Qt tool tip, text that might be markup
// is taken for rich text.
QString ShownText(const QString& tip) {
    QTextDocument document;
    // Markup-looking text is rendered as HTML and other text is kept as it is, giving what a
    // reader sees whatever escaping the stored tip received.
    if (Qt::mightBeRichText(tip))
        document.setHtml(tip);
    else
        document.setPlainText(tip);
    return document.toPlainText();
}

} // namespace

class TrayIconTest : public QObject {
    Q_OBJECT

private slots:
    // Update and Remove fail before any Show, and a second Show fails and keeps the first picture
    // and tip. The Qt icon is a child of the owner. A second TrayIcon on the same owner cannot
    // update or remove the first one's icon.
    void oneIconPerTrayIcon() {
        QObject owner;
        TrayIcon trayIcon(&owner);
        const QIcon red = Filled(Qt::red), green = Filled(Qt::green);
        QVERIFY(!trayIcon.Update(green, "before"));
        QVERIFY(!trayIcon.Remove());
        trayIcon.Show(red, "");
        QVERIFY(!trayIcon.Show(green, "second"));
        QCOMPARE(owner.findChildren<QSystemTrayIcon*>().size(), 1);
        auto* icon = owner.findChild<QSystemTrayIcon*>();
        QCOMPARE(icon->toolTip(), "");
        QCOMPARE(icon->icon().cacheKey(), red.cacheKey());
        QVERIFY(icon->isVisible());

        TrayIcon other(&owner);
        QVERIFY(!other.Update(green, "other"));
        const QString longTip(32, 'N');
        QVERIFY(trayIcon.Update(green, longTip));
        QCOMPARE(icon->icon().cacheKey(), green.cacheKey());
        QCOMPARE(icon->toolTip(), longTip);

        QVERIFY(!other.Remove());
        QVERIFY(trayIcon.Remove());
        QVERIFY(owner.findChild<QSystemTrayIcon*>() == nullptr);
        // After removal, both Remove and Update fail again, as before the first Show.
        QVERIFY(!trayIcon.Remove());
        QVERIFY(!trayIcon.Update(red, ""));
    }

    void tipIsPlainText() {
        // With no owner, the Qt icon is found as a child of the TrayIcon itself.
        TrayIcon trayIcon(nullptr);
        trayIcon.Show(Filled(Qt::red), "Pellora");
        auto* icon = trayIcon.findChild<QSystemTrayIcon*>();
        // Ordinary names reach the tray as they are.
        for (const QString tip : {"Desk lamp", "Lamp & fan", "a < b", "x<y>", "50% <off>"}) {
            QVERIFY(trayIcon.Update(Filled(Qt::green), tip));
            QCOMPARE(icon->toolTip(), tip);
        }
        // These hold markup: the stored tip may differ, but its rendered text must equal the
        // string passed in.
        for (const QString tip :
             {"Desk lamp <b>bold</b>", "<img src=/nonexistent.png>", "  <i>x</i>\nsecond  line",
              "&lt;b&gt;", "<font color=red>Desk lamp</font>"}) {
            QVERIFY(trayIcon.Update(Filled(Qt::green), tip));
            QCOMPARE(ShownText(icon->toolTip()), tip);
        }
        trayIcon.Remove();
        // Show's initial tip follows the same plain-text rule as Update.
        trayIcon.Show(Filled(Qt::red), "<b>Lamp</b>");
        QCOMPARE(ShownText(trayIcon.findChild<QSystemTrayIcon*>()->toolTip()), "<b>Lamp</b>");
    }

    void activationsArriveAsClicks() {
        TrayIcon trayIcon(nullptr);
        trayIcon.Show(Filled(Qt::blue), "tip");
        auto* icon = trayIcon.findChild<QSystemTrayIcon*>();
        // Each recorded emission holds the Click as its first argument, read back below as
        // TrayIcon::Click.
        QSignalSpy clicks(&trayIcon, &TrayIcon::Clicked);
        const struct {
            QSystemTrayIcon::ActivationReason reason;
            QList<TrayIcon::Click> arriving;
        } cases[] = {
            {QSystemTrayIcon::Trigger, {TrayIcon::Click::Left}},
            {QSystemTrayIcon::DoubleClick, {TrayIcon::Click::Double}},
            {QSystemTrayIcon::Context, {TrayIcon::Click::Right}},
            {QSystemTrayIcon::MiddleClick, {TrayIcon::Click::Middle}},
            {QSystemTrayIcon::Unknown, {}},
        };
        for (const auto& c : cases) {
            // The spy is emptied per case and read right after the emit, so Clicked must be
            // emitted during the activation itself. Unknown must emit nothing.
            clicks.clear();
            emit icon->activated(c.reason);
            QList<TrayIcon::Click> arrived;
            for (const QList<QVariant>& click : clicks)
                arrived << click.at(0).value<TrayIcon::Click>();
            QCOMPARE(arrived, c.arriving);
        }
    }
};

} // namespace pellora

// QTEST_MAIN builds the application object and runs each private slot as one test.
QTEST_MAIN(pellora::TrayIconTest)
#include "tray_icon_test.moc"
