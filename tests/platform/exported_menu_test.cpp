// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/exported_menu.h"

#include <gtest/gtest.h>

namespace pellora {

namespace {

// The captions a device text gets in a Qt menu (tray/menu_text.h) show as written.
TEST(ExportedMenuLabelTest, DeviceTextsShowAsWritten) {
    const std::pair<const char*, const char*> cases[] = {
        {"Desk lamp", "Desk lamp"},
        {"Desk && lamp", "Desk & lamp"},
        {"Desk&&lamp", "Desk&lamp"},
        {"Desk_lamp", "Desk__lamp"},
        {"&&_&&&&__", "&__&&____"},
        {"lamp&&", "lamp&"},
        {"", ""},
    };
    for (const auto& [caption, label] : cases)
        EXPECT_EQ(ExportedMenuLabel(caption).toStdString(), label) << caption;
}

// The program's own entries keep their access keys, in the exported menu's notation.
TEST(ExportedMenuLabelTest, OwnEntriesKeepTheirAccessKeys) {
    const std::pair<const char*, const char*> cases[] = {
        {"&Configure...", "_Configure..."},
        {"E&xit", "E_xit"},
        {"&A && B", "_A & B"},
        {"&One &Two", "_One Two"},
        {"Ends with &", "Ends with "},
    };
    for (const auto& [caption, label] : cases)
        EXPECT_EQ(ExportedMenuLabel(caption).toStdString(), label) << caption;
}

} // namespace

} // namespace pellora
