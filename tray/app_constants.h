// SPDX-License-Identifier: GPL-3.0-or-later
// Product constants of the tray application.
#pragma once

#include "common/product_info.h"

namespace pellora {

constexpr const char* AppName = "Pellora";
// The product version written to the configuration file and the support mail's subject;
// the About window shows the file version of the version block instead.
constexpr const char* AppVersion = ShortVersion;
constexpr const char* AppCopyright = MakerCopyright;

} // namespace pellora
