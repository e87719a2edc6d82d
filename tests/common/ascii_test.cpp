// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace pellora {

namespace {

using namespace std::string_literals;

TEST(AsciiTest, OnlySpaceAndTabAreBlank) {
    for (int byte = 0; byte < 256; ++byte)
        EXPECT_EQ(IsBlank(static_cast<char>(byte)), byte == ' ' || byte == '\t') << byte;
}

TEST(AsciiTest, TrimmedTakesBlanksFromBothEndsOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {" \t \t", ""},
        {" \tDesk lamp\t ", "Desk lamp"},
        {"a", "a"},
        {"a \t b", "a \t b"},
        {"\na\r\n", "\na\r\n"},     // line ends are not blanks
        {"\xa0z\xa0", "\xa0z\xa0"}, // nor is Windows-1252's no-break space
        {" \0 "s, "\0"s},
    };
    for (const auto& [text, trimmed] : cases)
        EXPECT_EQ(Trimmed(text), trimmed) << '"' << text << '"';
}

// Only the 26 letters change; the bytes around them in ASCII and every byte above it stay.
TEST(AsciiTest, CaseChangesOnlyAsciiLetters) {
    const struct {
        std::string Text;
        std::string Lowered;
        std::string Uppered;
    } cases[] = {
        {"", "", ""},
        {"KV000001abz", "kv000001abz", "KV000001ABZ"},
        {"@AZ[`az{", "@az[`az{", "@AZ[`AZ{"},
        {"\xc9\xe9\x8a\x9a\xff", "\xc9\xe9\x8a\x9a\xff", "\xc9\xe9\x8a\x9a\xff"},
        {"a\0B"s, "a\0b"s, "A\0B"s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Lowered(c.Text), c.Lowered) << c.Text;
        EXPECT_EQ(Uppered(c.Text), c.Uppered) << c.Text;
    }
}

TEST(AsciiTest, HexEscapeGivesTwoLowerCaseDigits) {
    const std::pair<unsigned char, const char*> cases[] = {
        {0x00, "\\x00"}, {0x0a, "\\x0a"}, {0x5c, "\\x5c"},
        {0x7f, "\\x7f"}, {0xab, "\\xab"}, {0xff, "\\xff"},
    };
    for (const auto& [byte, escaped] : cases)
        EXPECT_EQ(HexEscape(byte), escaped) << int(byte);
}

// Printable ASCII stays, everything else is escaped, and the backslash too, so that an escape
// in the output always comes from the escaping.
TEST(AsciiTest, PrintableEscapesAndCutsAfterFortyBytes) {
    const std::string forty(40, 'a');
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"KV000001 on", "KV000001 on"},
        {" ~", " ~"},
        {"\0"s, "\\x00"},
        {"\x1f\x7f", "\\x1f\\x7f"},
        {"a\\x41", "a\\x5cx41"},
        {"\x80\x9f\xff", "\\x80\\x9f\\xff"},
        {"line\r\n", "line\\x0d\\x0a"},
        {forty, forty},
        {forty + "b", forty + "..."},
        {std::string(39, 'a') + "\xffz", std::string(39, 'a') + "\\xff..."},
    };
    for (const auto& [bytes, printable] : cases)
        EXPECT_EQ(Printable(bytes), printable) << printable;
}

} // namespace

} // namespace pellora
