// SPDX-License-Identifier: GPL-3.0-or-later
// Texts of menu entries. A Qt menu marks an entry's access key with "&" ("&&" is an "&"); a
// device text never chooses an access key. The menu a StatusNotifierItem host draws takes its
// labels from these texts (platform/notification_area.h, ServeIconMenu).
#pragma once

#include <QString>

namespace pellora {

// A text that shows as written in a Qt menu entry, without an access key.
QString MenuCaption(QString text);

} // namespace pellora
