// SPDX-License-Identifier: GPL-3.0-or-later
// The application's notification icon, on top of the desktop's system tray. Clicks on the
// icon arrive as the Clicked signal.
#pragma once

#include <QIcon>
#include <QObject>
#include <QString>

class QMenu;
class QSystemTrayIcon;

namespace pellora {

class TrayIcon : public QObject {
    Q_OBJECT
public:
    enum class Click { Left, Double, Right, Middle };
    Q_ENUM(Click)

    explicit TrayIcon(QObject* parent);

    // Each returns true when the tray accepted the request; a refused request leaves the icon
    // as it was. The tip is plain text on every tray; an empty tip gives an icon without
    // tooltip.
    //
    // hostMenu serves trays that draw the icon's menu themselves and may not report clicks
    // (StatusNotifierItem hosts): there it is the icon's menu. Such a host asks for a context
    // menu (a right click) only when it cannot draw one. Trays that report clicks (XEmbed)
    // ignore it. False also when the icon is shown already.
    bool Show(const QIcon& icon, const QString& tip, QMenu* hostMenu = nullptr);
    bool Update(const QIcon& icon, const QString& tip);
    bool Remove();

signals:
    void Clicked(pellora::TrayIcon::Click click);

private:
    class Pending;
    QSystemTrayIcon* Shown = nullptr;
    Pending* Waiting = nullptr;

    void Make(const QIcon& icon, const QString& tip, QMenu* hostMenu);
};

} // namespace pellora
