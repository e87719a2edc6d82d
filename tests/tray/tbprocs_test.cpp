// SPDX-License-Identifier: GPL-3.0-or-later
// The notification icon operations: one icon per window and identifier, and every
// activation reaching the window as the mouse message it stands for.
#include "tray/tray_icon.h"

#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTextDocument>

namespace pellora {

namespace {

// A window that records the icon messages it receives.
class RecordingWindow : public QObject {
public:
    QList<QPair<uint32_t, int>> Messages;

protected:
    // Only TrayIconEvent is recorded, and true marks it handled; every other event goes on to
    // QObject::event so the object's ordinary events keep working.
    bool event(QEvent* event) override {
        if (event->type() != TrayIconEvent::Type)
            return QObject::event(event);
        const auto* message = static_cast<TrayIconEvent*>(event);
        Messages.append({message->Id, message->MouseMessage});
        return true;
    }
};

// Builds a 16x16 pixmap in one colour. Each call makes its own QIcon, so comparing cacheKey values
// tells which of two such icons the tray holds.
QIcon Filled(Qt::GlobalColor color) {
    QPixmap picture(16, 16);
    picture.fill(color);
    return QIcon(picture);
}

// The text a tip shows where Qt draws it: like every Qt tool tip, text that might be markup
// is taken for rich text.
QString ShownText(const QString& tip) {
    QTextDocument document;
    // Markup-looking text is parsed as HTML and anything else is kept as it is, so the result is
    // what a reader would see, whatever escaping the tray applied to the stored tip.
    if (Qt::mightBeRichText(tip))
        document.setHtml(tip);
    else
        document.setPlainText(tip);
    return document.toPlainText();
}

} // namespace

class TbprocsTest : public QObject {
    Q_OBJECT

private slots:
    // Icons are keyed by window and identifier. Adding the same key twice fails and keeps the
    // first icon, and modify or delete of an unknown identifier fails. Once deleted, the key is
    // gone for both calls.
    void oneIconPerWindowAndIdentifier() {
        RecordingWindow window;
        const QIcon red = Filled(Qt::red), green = Filled(Qt::green);
        TaskBarAddIcon(&window, 1, red, "");
        // The refused second add must leave the red picture and the empty tip untouched, as the
        // checks below show.
        QVERIFY(!TaskBarAddIcon(&window, 1, green, "second"));
        QCOMPARE(window.findChildren<QSystemTrayIcon*>().size(), 1);
        auto* icon = window.findChild<QSystemTrayIcon*>();
        QCOMPARE(icon->toolTip(), "");
        QCOMPARE(icon->icon().cacheKey(), red.cacheKey());
        QVERIFY(icon->isVisible());

        QVERIFY(!TaskBarModifyIcon(&window, 2, green, "other"));
        const QString longTip(32, 'N');
        // A tip of 32 characters is stored whole, with no cut.
        QVERIFY(TaskBarModifyIcon(&window, 1, green, longTip));
        QCOMPARE(icon->icon().cacheKey(), green.cacheKey());
        QCOMPARE(icon->toolTip(), longTip);

        QVERIFY(!TaskBarDeleteIcon(&window, 2));
        QVERIFY(TaskBarDeleteIcon(&window, 1));
        // Delete takes the QSystemTrayIcon child off the window, not only out of sight.
        QVERIFY(window.findChild<QSystemTrayIcon*>() == nullptr);
        QVERIFY(!TaskBarDeleteIcon(&window, 1));
        QVERIFY(!TaskBarModifyIcon(&window, 1, red, ""));
    }

    // Plain names must be stored exactly. Strings holding markup may be stored escaped, but their
    // rendered text must equal the string that was passed in.
    void tipIsPlainText() {
        RecordingWindow window;
        TaskBarAddIcon(&window, 1, Filled(Qt::red), "Pellora");
        auto* icon = window.findChild<QSystemTrayIcon*>();
        // Ordinary names reach the tray as they are.
        for (const QString tip : {"Desk lamp", "Lamp & fan", "a < b", "x<y>", "50% <off>"}) {
            QVERIFY(TaskBarModifyIcon(&window, 1, Filled(Qt::green), tip));
            QCOMPARE(icon->toolTip(), tip);
        }
        for (const QString tip :
             {"Desk lamp <b>bold</b>", "<img src=/nonexistent.png>", "  <i>x</i>\nsecond  line",
              "&lt;b&gt;", "<font color=red>Desk lamp</font>"}) {
            QVERIFY(TaskBarModifyIcon(&window, 1, Filled(Qt::green), tip));
            QCOMPARE(ShownText(icon->toolTip()), tip);
        }
        TaskBarDeleteIcon(&window, 1);
        // Add must follow the same rule for its first tip, not only modify.
        TaskBarAddIcon(&window, 1, Filled(Qt::red), "<b>Lamp</b>");
        QCOMPARE(ShownText(window.findChild<QSystemTrayIcon*>()->toolTip()), "<b>Lamp</b>");
    }

    // Each activation reason, emitted straight on the Qt icon, must give exactly one message with
    // identifier 7 and the mouse message from the table. Unknown must give none.
    void activationsArriveAsMouseMessages() {
        RecordingWindow window;
        TaskBarAddIcon(&window, 7, Filled(Qt::blue), "tip");
        auto* icon = window.findChild<QSystemTrayIcon*>();
        const struct {
            QSystemTrayIcon::ActivationReason reason;
            int message; // 0: none arrives
        } cases[] = {
            {QSystemTrayIcon::Trigger, WM_LBUTTONDOWN},
            {QSystemTrayIcon::DoubleClick, WM_LBUTTONDBLCLK},
            {QSystemTrayIcon::Context, WM_RBUTTONDOWN},
            {QSystemTrayIcon::MiddleClick, WM_MBUTTONDOWN},
            {QSystemTrayIcon::Unknown, 0},
        };
        for (const auto& c : cases) {
            // The list is emptied per case, and compared right after the emit with no turn of the
            // event loop, so the message has to reach the window during the emit itself.
            window.Messages.clear();
            emit icon->activated(c.reason);
            const QList<QPair<uint32_t, int>> expected =
                c.message ? QList<QPair<uint32_t, int>>{{7u, c.message}}
                          : QList<QPair<uint32_t, int>>{};
            QCOMPARE(window.Messages, expected);
        }
    }
};

} // namespace pellora

// QTEST_MAIN builds the application object and runs each private slot as one test.
QTEST_MAIN(pellora::TbprocsTest)
#include "tbprocs_test.moc"
