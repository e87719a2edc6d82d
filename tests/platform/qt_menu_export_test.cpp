// SPDX-License-Identifier: GPL-3.0-or-later
// A shown icon's menu in an X server with a StatusNotifierItem host on a private session bus
// (qt_menu_export_test.sh). Qt exports the menu itself, on a bus connection whose name the
// export of platform/linux/exported_menu.cpp derives from Qt's own naming: when Qt names it
// otherwise, Qt's export is not found and the host reads Qt's labels, and this fails.
#include "platform/notification_area.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QMenu>
#include <QPixmap>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

namespace pellora {

namespace {

// Generous: a sanitizer build on a loaded machine.
constexpr int TimeoutMs = 60000;

// The bus name of the item the host knows of, once there is one.
QString RegisteredItem() {
    QDBusMessage get =
        QDBusMessage::createMethodCall("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                       "org.freedesktop.DBus.Properties", "Get");
    get << "org.kde.StatusNotifierWatcher"
        << "RegisteredStatusNotifierItems";
    const QDBusMessage reply = QDBusConnection::sessionBus().call(get);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    const QStringList items =
        qdbus_cast<QStringList>(reply.arguments().first().value<QDBusVariant>().variant());
    // "<bus name>" or "<bus name>/<object path>"
    return items.isEmpty() ? QString() : items.first().section('/', 0, 0);
}

// The labels of the menu that service serves at the object path hosts read, in menu order.
QStringList Labels(const QString& service) {
    QDBusMessage get =
        QDBusMessage::createMethodCall(service, "/MenuBar", "com.canonical.dbusmenu", "GetLayout");
    get << 0 << -1 << QStringList();
    QDBusPendingCallWatcher call(QDBusConnection::sessionBus().asyncCall(get));
    // This process serves the menu: its answer needs the event loop.
    QSignalSpy finished(&call, &QDBusPendingCallWatcher::finished);
    if (!call.isFinished() && !finished.wait(TimeoutMs))
        return {"no answer"};
    const QDBusMessage reply = call.reply();
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
        return {"error: " + reply.errorMessage()};
    // (u(ia{sv}av)): the revision, then the root with its entries as variants.
    const auto root = reply.arguments()[1].value<QDBusArgument>();
    int id = 0;
    QVariantMap properties;
    root.beginStructure();
    root >> id >> properties;
    QStringList labels;
    root.beginArray();
    while (!root.atEnd()) {
        QDBusVariant child;
        root >> child;
        const auto entry = child.variant().value<QDBusArgument>();
        entry.beginStructure();
        entry >> id >> properties;
        labels.append(properties.value("label").toString());
    }
    return labels;
}

} // namespace

class QtMenuExportTest : public QObject {
    Q_OBJECT

private slots:
    void ExportOfTheShownIconIsReplaced() {
        // With a host, Qt shows the icon as an item and exports its menu.
        QVERIFY(NotificationAreaDrawsIcon());
        QMenu menu;
        menu.addAction("Desk_lamp");
        menu.addAction("E&xit");
        QPixmap picture(16, 16);
        picture.fill(Qt::red);
        QSystemTrayIcon icon(QIcon(picture), nullptr);
        icon.setContextMenu(&menu);
        icon.show();

        QVERIFY(ServeIconMenu(&menu));
        QString item;
        QTRY_VERIFY_WITH_TIMEOUT(!(item = RegisteredItem()).isEmpty(), TimeoutMs);
        // Qt's own labels would be "Desk_lamp" and "E_xit".
        QCOMPARE(Labels(item), (QStringList{"Desk__lamp", "E_xit"}));
    }
};

} // namespace pellora

QTEST_MAIN(pellora::QtMenuExportTest)
#include "qt_menu_export_test.moc"
