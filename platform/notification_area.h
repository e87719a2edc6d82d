// SPDX-License-Identifier: GPL-3.0-or-later
// What each platform tells the tray icon about the desktop's notification area. The Linux one
// is linux/notification_area.cpp: StatusNotifierItem hosts on the session bus, XEmbed trays on
// X11.
#pragma once

#include <functional>
#include <memory>

class QMenu;

namespace pellora {

// Whether the area draws the icon, its tip and its menu itself; some such areas never report a
// click, so the icon hands them its menu.
bool NotificationAreaDrawsIcon();

// For an area that draws the icon's menu itself: serves menu, the menu of the icon just shown,
// with every entry's text as the Qt menu shows it, in place of Qt's own rendering of it (which
// would drop a "_" of a switch's name). Again after each new icon; the menu keeps what it served.
// False when there is no shown icon whose menu Qt serves.
bool ServeIconMenu(QMenu* menu);

// Whether the desktop shows a notification area now, of either kind.
bool NotificationAreaPresent();

// Whether the desktop has no notification area now but would announce one that comes later.
bool NotificationAreaPending();

class NotificationAreaWatch {
public:
    virtual ~NotificationAreaWatch() = default;
};

// onArrival runs in the Qt event loop of the calling thread each time an area announces
// itself, until the watch is destroyed: two areas coming at once run it twice. Nothing polls.
std::unique_ptr<NotificationAreaWatch> WatchForNotificationArea(std::function<void()> onArrival);

} // namespace pellora
