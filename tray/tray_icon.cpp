// SPDX-License-Identifier: GPL-3.0-or-later
#include "tray/tray_icon.h"

#include "platform/notification_area.h"

#include <QMenu>
#include <QSystemTrayIcon>
#include <QTextDocument>

#include <memory>
#include <optional>

namespace pellora {

namespace {

const char* const HostDrawsIconProperty = "TrayHostDrawsIcon";

std::optional<TrayIcon::Click> ClickOf(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        return TrayIcon::Click::Left;
    case QSystemTrayIcon::DoubleClick:
        return TrayIcon::Click::Double;
    case QSystemTrayIcon::Context:
        return TrayIcon::Click::Right;
    case QSystemTrayIcon::MiddleClick:
        return TrayIcon::Click::Middle;
    default:
        return std::nullopt;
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

// An icon shown while the desktop has no notification area. Qt chooses how tray icons are
// shown once per process, when it makes the first one: so the icon is made once an area
// appears, and until then this keeps what it will show.
class TrayIcon::Pending : public QObject {
public:
    Pending(TrayIcon* owner, const QIcon& icon, const QString& tip, QMenu* hostMenu)
        : QObject(owner), Icon(icon), Tip(tip), HostMenu(hostMenu),
          Watch(WatchForNotificationArea([this] { AreaCame(); })) {}

    QIcon Icon;
    QString Tip;

private:
    QMenu* const HostMenu;
    const std::unique_ptr<NotificationAreaWatch> Watch;

    void AreaCame() {
        auto* owner = qobject_cast<TrayIcon*>(parent());
        if (owner == nullptr) // the area was announced twice
            return;
        setParent(nullptr);
        owner->Waiting = nullptr;
        owner->Make(Icon, Tip, HostMenu);
        deleteLater();
    }
};

TrayIcon::TrayIcon(QObject* parent) : QObject(parent) {}

void TrayIcon::Make(const QIcon& icon, const QString& tip, QMenu* hostMenu) {
    Shown = new QSystemTrayIcon(icon, this);
    const bool hostDrawsIcon = NotificationAreaDrawsIcon();
    Shown->setProperty(HostDrawsIconProperty, hostDrawsIcon);
    SetTip(Shown, tip);
    if (hostMenu != nullptr && hostDrawsIcon)
        Shown->setContextMenu(hostMenu);
    connect(Shown, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (const std::optional<Click> click = ClickOf(reason))
                    emit Clicked(*click);
            });
    // Shown even without a tray yet: Qt docks the icon when an XEmbed tray appears.
    Shown->show();
    // Qt has exported the host's menu by now; ours shows device texts as written.
    if (hostMenu != nullptr && hostDrawsIcon)
        ServeIconMenu(hostMenu);
}

bool TrayIcon::Show(const QIcon& icon, const QString& tip, QMenu* hostMenu) {
    if (Shown != nullptr || Waiting != nullptr)
        return false;
    if (NotificationAreaPending()) {
        Waiting = new Pending(this, icon, tip, hostMenu);
        return false;
    }
    Make(icon, tip, hostMenu);
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool TrayIcon::Update(const QIcon& icon, const QString& tip) {
    if (Waiting != nullptr) {
        Waiting->Icon = icon;
        Waiting->Tip = tip;
        return false;
    }
    if (Shown == nullptr)
        return false;
    Shown->setIcon(icon);
    SetTip(Shown, tip);
    return true;
}

bool TrayIcon::Remove() {
    delete Waiting;
    Waiting = nullptr;
    if (Shown == nullptr)
        return false;
    Shown->hide();
    delete Shown;
    Shown = nullptr;
    return true;
}

} // namespace pellora
