// SPDX-License-Identifier: GPL-3.0-or-later
// The windows were designed with Windows fonts. Where one is missing, the closest installed
// font of the same kind is used at the same size.
#pragma once

#include <QFont>

namespace pellora {

// A size in points, as a form's font is given ("MS Sans Serif" 8 points).
QFont WindowsFont(const QString& family, int pointSize);
// A character height in pixels, as a control's own font is given ("Tahoma" 11 pixels).
QFont WindowsPixelFont(const QString& family, int pixelHeight);

} // namespace pellora
