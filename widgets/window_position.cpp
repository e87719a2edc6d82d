// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/window_position.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>

namespace pellora {

QPoint OnScreenPosition(const QPoint& saved, const QSize& size) {
    // The whole window rectangle is tested, so a window whose top left corner lies off screen
    // still keeps its saved position while any part of it overlaps a screen.
    const QRect window(saved, size);
    for (const QScreen* screen : QGuiApplication::screens())
        if (screen->availableGeometry().intersects(window))
            return saved;
    const QScreen* primary = QGuiApplication::primaryScreen();
    // Without a primary screen the saved position is returned unchanged.
    return primary ? primary->availableGeometry().topLeft() : saved;
}

bool WindowPositionsKnown() {
    // Every platform name that begins with "wayland" counts as Wayland, so variants such as
    // "wayland-egl" also report unknown positions.
    return !QGuiApplication::platformName().startsWith("wayland");
}

} // namespace pellora
