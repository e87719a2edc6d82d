// SPDX-License-Identifier: GPL-3.0-or-later
// Unit Tbprocs: the notification icon of a window, identified by the window and an icon
// identifier, on top of the desktop's system tray. Every mouse event over the icon reaches
// the window as a TrayIconEvent.
#pragma once

#include <QEvent>
#include <QIcon>
#include <QString>

#include <cstdint>

class QMenu;
class QObject;

namespace pellora {

// The icon's callback message number, and the mouse messages it carries.
constexpr int TrayIconCallbackMessage = 2024; // WM_USER + 1000
constexpr int WM_LBUTTONDOWN = 0x0201;
constexpr int WM_LBUTTONDBLCLK = 0x0203;
constexpr int WM_RBUTTONDOWN = 0x0204;
constexpr int WM_MBUTTONDOWN = 0x0207;

class TrayIconEvent : public QEvent {
public:
    static constexpr QEvent::Type Type = QEvent::Type(TrayIconCallbackMessage);
    TrayIconEvent(uint32_t id, int mouseMessage)
        : QEvent(Type), Id(id), MouseMessage(mouseMessage) {}

    uint32_t Id;      // the icon identifier
    int MouseMessage; // WM_LBUTTONDOWN, WM_RBUTTONDOWN, ...
};

// Each returns true when the tray accepted the request; a refused request leaves the icon
// as it was. The tip is plain text on every tray; an empty tip gives an icon without tooltip.
//
// hostMenu serves trays that draw the icon's menu themselves and may not report clicks
// (StatusNotifierItem hosts): there it is the icon's menu. Such a host asks for a context
// menu (a right click reaching the window) only when it cannot draw one. Trays that report
// clicks (XEmbed) ignore it.
bool TaskBarAddIcon(QObject* window, uint32_t id, const QIcon& icon, const QString& tip,
                    QMenu* hostMenu = nullptr);
bool TaskBarModifyIcon(QObject* window, uint32_t id, const QIcon& icon, const QString& tip);
bool TaskBarDeleteIcon(QObject* window, uint32_t id);

} // namespace pellora
