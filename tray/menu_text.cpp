// SPDX-License-Identifier: GPL-3.0-or-later
#include "tray/menu_text.h"

namespace pellora {

QString MenuCaption(QString text) {
    return text.replace('&', "&&");
}

} // namespace pellora
