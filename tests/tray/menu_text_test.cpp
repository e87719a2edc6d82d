// SPDX-License-Identifier: GPL-3.0-or-later
#include "tray/menu_text.h"

#include <gtest/gtest.h>

using namespace pellora;

// A device text, its Qt menu caption, and the label of its exported entry.
TEST(MenuText, DeviceTextsShowAsWrittenWithoutAccessKeys) {
    const struct {
        const char* text;
        const char* caption;
        const char* label;
    } cases[] = {
        {"Desk lamp", "Desk lamp", "Desk lamp"},
        {"Desk & lamp", "Desk && lamp", "Desk & lamp"},
        {"Desk&lamp", "Desk&&lamp", "Desk&lamp"},
        {"Desk_lamp", "Desk_lamp", "Desk__lamp"},
        {"&_&&__", "&&_&&&&__", "&__&&____"},
        {"lamp&", "lamp&&", "lamp&"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        const QString caption = MenuCaption(c.text);
        EXPECT_EQ(caption.toStdString(), c.caption) << c.text;
        EXPECT_EQ(ExportedMenuLabel(caption).toStdString(), c.label) << c.text;
    }
}

// The program's own entries keep their access keys, in the exported menu's notation.
TEST(MenuText, OwnEntriesKeepTheirAccessKeys) {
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
