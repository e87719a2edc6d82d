// SPDX-License-Identifier: GPL-3.0-or-later
// Saved window positions outlive the screens they were saved on.
#pragma once

#include <QPoint>
#include <QSize>

namespace pellora {

// Where a window of this size saved at this position opens: there, while any part of it lies
// on a screen, otherwise at the top left corner of the primary screen's free area.
QPoint OnScreenPosition(const QPoint& saved, const QSize& size);

// Whether the windowing system tells a program where its windows are. Wayland keeps that to
// the compositor: a window there reads as lying near the origin, which must not replace the
// position saved in an X11 session.
bool WindowPositionsKnown();

} // namespace pellora
