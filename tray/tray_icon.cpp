// SPDX-License-Identifier: GPL-3.0-or-later
#include "tray/tray_icon.h"

#include "platform/notification_area.h"
#include "tray/exported_menu.h"

#include <QCoreApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTextDocument>

namespace pellora {

namespace {

const char* const IconIdProperty = "TrayIconId";
const char* const HostDrawsIconProperty = "TrayHostDrawsIcon";

QSystemTrayIcon* FindIcon(QObject* window, uint32_t id) {
    for (QSystemTrayIcon* icon : window->findChildren<QSystemTrayIcon*>(Qt::FindDirectChildrenOnly))
        if (icon->property(IconIdProperty).toUInt() == id)
            return icon;
    return nullptr;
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

// Makes the icon and shows it.
void ShowIcon(QObject* window, uint32_t id, const QIcon& icon, const QString& tip,
              QMenu* hostMenu) {
    auto* trayIcon = new QSystemTrayIcon(icon, window);
    trayIcon->setProperty(IconIdProperty, id);
    const bool hostDrawsIcon = NotificationAreaDrawsIcon();
    trayIcon->setProperty(HostDrawsIconProperty, hostDrawsIcon);
    SetTip(trayIcon, tip);
    if (hostMenu != nullptr && hostDrawsIcon)
        trayIcon->setContextMenu(hostMenu);
    QObject::connect(trayIcon, &QSystemTrayIcon::activated, window,
                     [window, id](QSystemTrayIcon::ActivationReason reason) {
                         const int message = MouseMessageOf(reason);
                         if (message == 0)
                             return;
                         TrayIconEvent event(id, message);
                         QCoreApplication::sendEvent(window, &event);
                     });
    // Shown even without a tray yet: Qt docks the icon when an XEmbed tray appears.
    trayIcon->show();
    // Qt has exported the host's menu by now; ours shows device texts as written.
    if (hostMenu != nullptr && hostDrawsIcon) {
        auto* exported = hostMenu->findChild<ExportedMenu*>(QString(), Qt::FindDirectChildrenOnly);
        (exported ? exported : new ExportedMenu(hostMenu))->ReplaceQtExport();
    }
}

} // namespace

// An icon added while the desktop has no notification area. Qt chooses how tray icons are
// shown once per process, when it makes the first one: so the icon is made once an area
// appears, and until then this keeps what it will show.
class PendingIcon : public QObject {
    Q_OBJECT
public:
    PendingIcon(QObject* window, uint32_t id, const QIcon& icon, const QString& tip,
                QMenu* hostMenu)
        : QObject(window), Id(id), Icon(icon), Tip(tip), HostMenu(hostMenu),
          Watch(WatchForNotificationArea([this] { AreaCame(); })) {}

    const uint32_t Id;
    QIcon Icon;
    QString Tip;

private:
    QMenu* const HostMenu;
    const std::unique_ptr<NotificationAreaWatch> Watch;

    void AreaCame() {
        QObject* window = parent();
        if (window == nullptr) // the area was announced twice
            return;
        setParent(nullptr);
        ShowIcon(window, Id, Icon, Tip, HostMenu);
        deleteLater();
    }
};

namespace {

PendingIcon* FindPendingIcon(QObject* window, uint32_t id) {
    for (PendingIcon* icon : window->findChildren<PendingIcon*>(Qt::FindDirectChildrenOnly))
        if (icon->Id == id)
            return icon;
    return nullptr;
}

} // namespace

bool TaskBarAddIcon(QObject* window, uint32_t id, const QIcon& icon, const QString& tip,
                    QMenu* hostMenu) {
    if (FindIcon(window, id) != nullptr || FindPendingIcon(window, id) != nullptr)
        return false;
    if (NotificationAreaPending()) {
        new PendingIcon(window, id, icon, tip, hostMenu);
        return false;
    }
    ShowIcon(window, id, icon, tip, hostMenu);
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool TaskBarModifyIcon(QObject* window, uint32_t id, const QIcon& icon, const QString& tip) {
    if (PendingIcon* pending = FindPendingIcon(window, id)) {
        pending->Icon = icon;
        pending->Tip = tip;
        return false;
    }
    QSystemTrayIcon* trayIcon = FindIcon(window, id);
    if (trayIcon == nullptr)
        return false;
    trayIcon->setIcon(icon);
    SetTip(trayIcon, tip);
    return true;
}

bool TaskBarDeleteIcon(QObject* window, uint32_t id) {
    delete FindPendingIcon(window, id);
    QSystemTrayIcon* trayIcon = FindIcon(window, id);
    if (trayIcon == nullptr)
        return false;
    trayIcon->hide();
    delete trayIcon;
    return true;
}

} // namespace pellora

#include "tray_icon.moc"
