// SPDX-License-Identifier: GPL-3.0-or-later
// The application's own pictures, compiled in as Qt resources.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace pellora {

// The four images of the notification icon, each in 16 pixels and larger sizes. The icons
// here decode a size when it is first asked for.
enum class TrayImageKind { Several, On, Off, Disconnected };
QIcon TrayImage(TrayImageKind image);

// A button glyph by name: ok, cancel, abort, retry, ignore, yes, no, all, add, remove, edit,
// about, close, info.
QIcon Glyph(const QString& name);

// Makes the resources available; the functions above and the forms call it themselves.
void InitArtwork();

} // namespace pellora
