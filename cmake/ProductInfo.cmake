# SPDX-License-Identifier: GPL-3.0-or-later
# Who publishes this build and the version of each program: the one place both the build and
# the code read (the code through the generated common/product_info.h).

set(PELLORA_MAKER_NAME "Pellora Systems")
set(PELLORA_MAKER_COPYRIGHT "Copyright (C) 2026 Pellora Systems")
set(PELLORA_MAKER_HOMEPAGE "https://www.pellora.example/")
set(PELLORA_MAKER_INFO_PAGE "https://www.pellora.example/updates/")
set(PELLORA_MAKER_SUPPORT_MAIL "support@pellora.example")

# The file version of each program's version data, and the product version they share.
set(PELLORA_TRAY_FILE_VERSION 1.0.1.1)
set(PELLORA_PLW_FILE_VERSION 1.0.0.1)
set(PELLORA_SERIALIZER_FILE_VERSION 1.0.0.1)
set(PELLORA_PRODUCT_VERSION 1.0.0.0)
# The short version the programs print and write: PLW's banner, the tray's settings file and
# its support mail's subject.
set(PELLORA_SHORT_VERSION 1.0)
