// SPDX-License-Identifier: GPL-3.0-or-later
#include "tray/menu_text.h"

#include <gtest/gtest.h>

using namespace pellora;

// A device text and its Qt menu caption; the label a StatusNotifierItem host shows for each
// caption is tested with the export (tests/platform/exported_menu_test.cpp).
TEST(MenuText, DeviceTextsShowAsWrittenWithoutAccessKeys) {
    const std::pair<const char*, const char*> cases[] = {
        {"Desk lamp", "Desk lamp"},
        {"Desk & lamp", "Desk && lamp"},
        {"Desk&lamp", "Desk&&lamp"},
        {"Desk_lamp", "Desk_lamp"},
        {"&_&&__", "&&_&&&&__"},
        {"lamp&", "lamp&&"},
        {"", ""},
    };
    for (const auto& [text, caption] : cases)
        EXPECT_EQ(MenuCaption(text).toStdString(), caption) << text;
}
