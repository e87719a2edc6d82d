// SPDX-License-Identifier: GPL-3.0-or-later
// Product constants of the tray application.
#pragma once

#include "maker.h"

constexpr const char* AppName = "Pellora";
// The product version written to the configuration file and the support mail's subject;
// the About window shows the file version of the version block instead.
constexpr const char* AppVersion = "1.0";
constexpr const char* AppCopyright = MakerCopyright;
