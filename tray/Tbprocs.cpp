#include "Tbprocs.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QMenu>
#include <QSystemTrayIcon>

namespace {

const char* const IconIdProperty = "TrayIconId";

QSystemTrayIcon* FindIcon(QObject* window, uint32_t id) {
    for (QSystemTrayIcon* icon : window->findChildren<QSystemTrayIcon*>(Qt::FindDirectChildrenOnly))
        if (icon->property(IconIdProperty).toUInt() == id)
            return icon;
    return nullptr;
}

// Whether the desktop's tray is a StatusNotifierItem host. Qt then shows the icon through
// it; such hosts draw the icon's menu themselves and some never report a click.
bool TrayHostDrawsMenu() {
    const QString watcher = "org.kde.StatusNotifierWatcher";
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()->isServiceRegistered(watcher))
        return false;
    QDBusMessage get = QDBusMessage::createMethodCall(watcher, "/StatusNotifierWatcher",
                                                      "org.freedesktop.DBus.Properties", "Get");
    get << watcher << "IsStatusNotifierHostRegistered";
    const QDBusMessage reply = bus.call(get);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().first().value<QDBusVariant>().variant().toBool();
}

int MouseMessageOf(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        return WM_LBUTTONDOWN;
    case QSystemTrayIcon::DoubleClick:
        return WM_LBUTTONDBLCLK;
    case QSystemTrayIcon::Context:
        return WM_RBUTTONDOWN;
    case QSystemTrayIcon::MiddleClick:
        return WM_MBUTTONDOWN;
    default:
        return 0;
    }
}

} // namespace

bool TaskBarAddIcon(QObject* window, uint32_t id, const QIcon& icon, const QString& tip,
                    QMenu* hostMenu) {
    if (FindIcon(window, id) != nullptr)
        return false;
    auto* trayIcon = new QSystemTrayIcon(icon, window);
    trayIcon->setProperty(IconIdProperty, id);
    trayIcon->setToolTip(tip);
    if (hostMenu != nullptr && TrayHostDrawsMenu())
        trayIcon->setContextMenu(hostMenu);
    QObject::connect(trayIcon, &QSystemTrayIcon::activated, window,
                     [window, id](QSystemTrayIcon::ActivationReason reason) {
                         const int message = MouseMessageOf(reason);
                         if (message == 0)
                             return;
                         TTrayIconMessage event(id, message);
                         QCoreApplication::sendEvent(window, &event);
                     });
    // Shown even without a tray yet: Qt docks the icon when a tray appears.
    trayIcon->show();
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool TaskBarModifyIcon(QObject* window, uint32_t id, const QIcon& icon, const QString& tip) {
    QSystemTrayIcon* trayIcon = FindIcon(window, id);
    if (trayIcon == nullptr)
        return false;
    trayIcon->setIcon(icon);
    trayIcon->setToolTip(tip);
    return true;
}

bool TaskBarDeleteIcon(QObject* window, uint32_t id) {
    QSystemTrayIcon* trayIcon = FindIcon(window, id);
    if (trayIcon == nullptr)
        return false;
    trayIcon->hide();
    delete trayIcon;
    return true;
}
