// SPDX-License-Identifier: GPL-3.0-or-later
// Texts of menu entries. A Qt menu marks an entry's access key with "&" ("&&" is an "&"); the
// menu that a StatusNotifierItem host draws from the exported one (com.canonical.dbusmenu)
// marks it with "_" ("__" is a "_"). A device text never chooses an access key.
#pragma once

#include <QString>

namespace pellora {

// A text that shows as written in a Qt menu entry, without an access key.
QString MenuCaption(QString text);

// A Qt menu entry's text as the label of the exported entry: the same access key, every other
// character as the Qt menu shows it.
QString ExportedMenuLabel(const QString& caption);

} // namespace pellora
