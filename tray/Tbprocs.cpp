#include "Tbprocs.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTextDocument>

namespace {

const char* const IconIdProperty = "TrayIconId";
const char* const HostDrawsIconProperty = "TrayHostDrawsIcon";

QSystemTrayIcon* FindIcon(QObject* window, uint32_t id) {
    for (QSystemTrayIcon* icon : window->findChildren<QSystemTrayIcon*>(Qt::FindDirectChildrenOnly))
        if (icon->property(IconIdProperty).toUInt() == id)
            return icon;
    return nullptr;
}

// Whether the desktop's tray is a StatusNotifierItem host. Qt then shows the icon through
// it; such hosts draw the icon, its tip and its menu themselves and some never report a click.
bool TrayHostDrawsIcon() {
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

// The tip is plain text, as the shell's is. A StatusNotifierItem host shows it as the plain
// title it is. For other trays Qt draws the tip and takes text that might be markup for rich
// text, where a name could load any local file as an image: such text goes as rich text that
// shows it literally, unwrapped as a plain tip. Ordinary text reaches every tray unchanged.
void SetTip(QSystemTrayIcon* trayIcon, const QString& tip) {
    const bool qtDrawsTip = !trayIcon->property(HostDrawsIconProperty).toBool();
    trayIcon->setToolTip(qtDrawsTip && Qt::mightBeRichText(tip)
                             ? "<p style=\"white-space:pre\">" + tip.toHtmlEscaped() + "</p>"
                             : tip);
}

} // namespace

bool TaskBarAddIcon(QObject* window, uint32_t id, const QIcon& icon, const QString& tip,
                    QMenu* hostMenu) {
    if (FindIcon(window, id) != nullptr)
        return false;
    auto* trayIcon = new QSystemTrayIcon(icon, window);
    trayIcon->setProperty(IconIdProperty, id);
    const bool hostDrawsIcon = TrayHostDrawsIcon();
    trayIcon->setProperty(HostDrawsIconProperty, hostDrawsIcon);
    SetTip(trayIcon, tip);
    if (hostMenu != nullptr && hostDrawsIcon)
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
    SetTip(trayIcon, tip);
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
