// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/text_encoding.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

namespace pellora {

namespace {

using namespace std::string_literals;

struct Conversion {
    std::string Windows1252;
    std::string Utf8;
};

// Both ways, with the ends of each range and the five bytes Windows-1252 leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D), which stand for the C1 control of the same value.
const Conversion Conversions[] = {
    {"", ""},
    {"\0"s, "\0"s},
    {"KV000001", "KV000001"},
    {"\x7f", "\x7f"},
    {"\x80", "\u20ac"},
    {"\x81", "\u0081"},
    {"\x8d\x8f\x90\x9d", "\u008d\u008f\u0090\u009d"},
    {"\x8c\x9c", "\u0152\u0153"},
    {"\x9f", "\u0178"},
    {"\xa0", "\u00a0"},
    {"Caf\xe9", "Caf\u00e9"},
    {"\xff", "\u00ff"},
};

TEST(TextEncodingTest, ConvertsBothWays) {
    for (const Conversion& c : Conversions) {
        EXPECT_EQ(Windows1252ToUtf8(c.Windows1252), c.Utf8) << c.Utf8;
        EXPECT_EQ(Utf8ToWindows1252(c.Utf8), c.Windows1252) << c.Utf8;
    }
}

TEST(TextEncodingTest, EveryByteComesBackUnchanged) {
    std::string bytes;
    for (int byte = 0; byte < 256; ++byte)
        bytes += static_cast<char>(byte);
    const std::string utf8 = Windows1252ToUtf8(bytes);
    EXPECT_EQ(Utf8ToWindows1252(utf8), bytes);
}

// Characters Windows-1252 cannot hold, and input that is not UTF-8, become "?" each.
TEST(TextEncodingTest, WhatWindows1252CannotHoldBecomesQuestionMarks) {
    const std::pair<std::string, std::string> cases[] = {
        {"a\u65e5b", "a?b"},               // three bytes
        {"\U0001F600", "?"},               // four bytes
        {"\u0100", "?"},                   // just above Latin-1
        {"\u2021\u2022", "\x87\x95"},      // held, for contrast
        {"\x80", "?"},                     // a continuation byte alone
        {"\xc3", "?"},                     // a sequence cut at the end
        {"\xe2\x82", "?"},                 // the same, longer
        {"\xc3z", "?z"},                   // cut by an ASCII byte, which stays
        {"\xc0\xaf", "?"},                 // "/" in two bytes: overlong
        {"\xe0\x80\xaf", "?"},             // "/" in three bytes
        {"\xc1\xbf", "?"},                 // DEL in two bytes
        {"\xf8\x80\x80\x80\xaf", "?????"}, // no UTF-8 sequence starts with 0xF8
        {"\xff", "?"},
        {"\xed\xa0\x80", "?"},     // a surrogate
        {"\xf4\x90\x80\x80", "?"}, // beyond U+10FFFF
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(Utf8ToWindows1252(cases[i].first), cases[i].second) << "case " << i;
}

} // namespace

} // namespace pellora
