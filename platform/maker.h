// SPDX-License-Identifier: GPL-3.0-or-later
// Who publishes this build: shown by all three programs and written into their version data.
#pragma once

constexpr const char* MakerName = "Pellora Systems";
constexpr const char* MakerCopyright = "Copyright (C) 2026 Pellora Systems";
constexpr const char* MakerHomepage = "https://www.pellora.example/";
constexpr const char* MakerInfoPage = "https://www.pellora.example/updates/";
constexpr const char* MakerSupportMail = "support@pellora.example";
