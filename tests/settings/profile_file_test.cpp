// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/profile_file.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace pellora {

namespace {

// One WriteString call; a case applies its writes in the order listed.
struct KeyWrite {
    std::string section, key, value;
};

// One lookup; reads pass "(default)" as the default, so an expected value of nothing means the key
// was not found.
struct KeyRead {
    std::string section, key;
    std::optional<std::string> expected; // nothing: the caller's default
};

// Before holds the exact starting bytes, after holds the exact bytes after UpdateFile, and the
// reads are checked both before and after the flush.
struct ProfileCase {
    const char* name;
    std::optional<std::string> before; // nothing: no file
    std::vector<KeyWrite> writes;
    std::string after;
    std::vector<KeyRead> reads; // read from the file after the writes
};

// Odd spacing, quotes, comments, a duplicate section and key, LF line ends, no final line end.
const char* const HandWritten = "; written by hand\n"
                                "stray=before any section\n"
                                "  [ Main ]  trailing text\n"
                                "  X  =  5  \n"
                                "y=\"quoted value\"\n"
                                "q=' single '\n"
                                "mixed=\"a'\n"
                                "lone=\"\n"
                                "empty=\"\"\n"
                                "eq = a=b \n"
                                "x=7\n"
                                "#a=1\n"
                                "  ;c=3\n"
                                "no equals sign\n"
                                "\n"
                                "[main]\n"
                                "z=in the duplicate\n"
                                "[Open\n"
                                "k=\n"
                                "[Last]\n"
                                "end=1";

// Worked rules: in HandWritten, "X=5" wins over the later "x=7" because lookups ignore case and
// the first duplicate counts; "[main]" repeats Main, so its "z" is never seen; "#a" is a key but
// ";c" is a comment. A changed key keeps its spelling but drops the blanks ("X= 9 "). New keys go
// after a section's last key line, above comments and blank lines. New sections go at the end,
// using the line end of the file's first line, or CRLF when there is none. An unended last line
// gets that line end.
const ProfileCase Cases[] = {
    {"NewFileUsesCrlfAndWriteOrder",
     std::nullopt,
     {{"Main", "x", "10"}, {"Main", "y", "-3"}, {"Switch", "n", "0"}, {"Main", "info", "1"}},
     "[Main]\r\nx=10\r\ny=-3\r\ninfo=1\r\n[Switch]\r\nn=0\r\n",
     {{"MAIN", "X", "10"}, {"switch", "N", "0"}, {"Main", "missing", std::nullopt}}},
    {"HandWrittenFileReads",
     HandWritten,
     {},
     HandWritten,
     {{"main", "x", "5"},
      {"Main", "y", "quoted value"},
      {"Main", "q", " single "},
      {"Main", "mixed", "\"a'"},
      {"Main", "lone", "\""},
      {"Main", "empty", ""},
      {"Main", "eq", "a=b"},
      {"Main", "#a", "1"},
      {"Main", ";c", std::nullopt},
      {"Main", "c", std::nullopt},
      {"Main", "no equals sign", std::nullopt},
      {"Main", "z", std::nullopt},
      {"", "stray", std::nullopt},
      {"Open", "k", ""},
      {"Last", "end", "1"}}},
    {"HandWrittenFileChanges",
     HandWritten,
     {{"MAIN", "x", " 9 "},
      {"Main", "new", "n"},
      {"open", "k2", "v"},
      {"Last", "added", "2"},
      {"New", "Key", "val"}},
     "; written by hand\n"
     "stray=before any section\n"
     "  [ Main ]  trailing text\n"
     "X= 9 \n"
     "y=\"quoted value\"\n"
     "q=' single '\n"
     "mixed=\"a'\n"
     "lone=\"\n"
     "empty=\"\"\n"
     "eq = a=b \n"
     "x=7\n"
     "#a=1\n"
     "new=n\n"
     "  ;c=3\n"
     "no equals sign\n"
     "\n"
     "[main]\n"
     "z=in the duplicate\n"
     "[Open\n"
     "k=\n"
     "k2=v\n"
     "[Last]\n"
     "end=1\n"
     "added=2\n"
     "[New]\n"
     "Key=val\n",
     {{"Main", "X", "9"}, {"Main", "new", "n"}, {"new", "key", "val"}, {"Last", "end", "1"}}},
    {"NewSectionAfterLastLineWithoutLineEnd",
     "[A]\r\na=1",
     {{"B", "b", "2"}},
     "[A]\r\na=1\r\n[B]\r\nb=2\r\n",
     {{"A", "a", "1"}, {"B", "b", "2"}}},
    {"LoneCarriageReturnEndsALine",
     "[Switch]\r\nn=1\r\n1=KV000001\rX\r\n",
     {{"Switch", "1", "KV000002"}},
     "[Switch]\r\nn=1\r\n1=KV000002\rX\r\n",
     {{"Switch", "1", "KV000002"}, {"Switch", "n", "1"}}},
    {"LastLineEndingInCarriageReturnIsFollowedAsItIs",
     "[A]\r\na=1\r",
     {{"A", "z", "2"}},
     "[A]\r\na=1\rz=2\r\n",
     {{"A", "a", "1"}, {"A", "z", "2"}}},
    {"LastHeaderEndingInCarriageReturnIsTheSameSectionAfterAWrite",
     "[A]\na=1\n[B\t\r",
     {{"b", "b", "2"}},
     "[A]\na=1\n[B\t\rb=2\n",
     {{"B", "b", "2"}, {"A", "a", "1"}}},
    {"NewKeyInSectionWithoutKeysFollowsHeader",
     "[A]\r\n; note\r\n\r\n[B]\r\nb=1\r\n",
     {{"a", "k", "1"}, {"A", "l", "2"}},
     "[A]\r\nk=1\r\nl=2\r\n; note\r\n\r\n[B]\r\nb=1\r\n",
     {{"A", "k", "1"}, {"A", "l", "2"}}},
    {"NewKeysKeepCommentsAndBlankLinesBelow",
     "[S]\nb=1\n\n; tail\n[T]\nt=1\n",
     {{"S", "c", "3"}, {"S", "a", "2"}, {"S", "B", "4"}},
     "[S]\nb=4\nc=3\na=2\n\n; tail\n[T]\nt=1\n",
     {{"S", "b", "4"}, {"S", "a", "2"}}},
    {"KeyInDuplicateSectionIsNotTheFirstSectionsKey",
     "[S]\r\na=1\r\n[s]\r\nb=2\r\n",
     {{"S", "b", "3"}},
     "[S]\r\na=1\r\nb=3\r\n[s]\r\nb=2\r\n",
     {{"S", "b", "3"}}},
    {"DuplicateKeyChangesTheFirst",
     "[S]\r\nk=1\r\nK=2\r\n",
     {{"S", "k", "3"}},
     "[S]\r\nk=3\r\nK=2\r\n",
     {{"S", "k", "3"}}},
    {"FirstLineEndDecidesForAddedLines",
     "[S]\na=1\r\n",
     {{"T", "t", "1"}},
     "[S]\na=1\r\n[T]\nt=1\n",
     {{"T", "t", "1"}}},
    {"EmptyFileGetsCrlf", "", {{"S", "k", "v"}}, "[S]\r\nk=v\r\n", {{"S", "k", "v"}}},
    {"NamesAreTrimmedWhenWrittenAndLookedUp",
     std::nullopt,
     {{" Sp ", " k ", "v"}, {"\tSp", "l\t", "w"}},
     "[Sp]\r\nk=v\r\nl=w\r\n",
     {{"Sp", "k", "v"}, {"  Sp", "k  ", "v"}, {"sp\t", " L", "w"}}},
    {"KeyWithBlanksChangesTheLineOfTheKey",
     "[S]\r\nKV1=1\r\n",
     {{"S ", "KV1 ", "2"}},
     "[S]\r\nKV1=2\r\n",
     {{"S", "KV1", "2"}, {" S", "  KV1", "2"}}},
    {"ChangedLastLineGetsTheFilesLineEnd",
     "[A]\r\na=1",
     {{"A", "a", "2"}},
     "[A]\r\na=2\r\n",
     {{"A", "a", "2"}}},
    {"ChangedLastLineOfAnLfFileGetsLf",
     "[A]\na=1",
     {{"A", "a", "1"}},
     "[A]\na=1\n",
     {{"A", "a", "1"}}},
    {"BytesAboveAsciiAreKept",
     "[S]\r\nname=Caf\xe9 \x80\r\n",
     {{"S", "other", "\xfc\xff"}},
     "[S]\r\nname=Caf\xe9 \x80\r\nother=\xfc\xff\r\n",
     {{"S", "name", "Caf\xe9 \x80"}, {"S", "other", "\xfc\xff"}}},
};

// Runs each row of Cases as its own test named after the row.
class ProfileCases : public testing::TestWithParam<ProfileCase> {};

// "(default)" cannot be confused with an empty value, so a missing key and "k=" give different
// results; `when` tells which of the two read phases failed.
void ExpectReads(const ProfileFile& file, const std::vector<KeyRead>& reads, const char* when) {
    for (const KeyRead& r : reads)
        EXPECT_EQ(file.ReadString(r.section, r.key, "(default)"), r.expected.value_or("(default)"))
            << when << ": [" << r.section << "] " << r.key;
}

// The reads must agree whether the value comes from unsaved changes in memory or from a new object
// that loads the written file.
TEST_P(ProfileCases, FileAfterWritesAndValuesRead) {
    const ProfileCase& c = GetParam();
    ScratchFolder folder;
    const std::string path = folder / "test.ini";
    if (c.before)
        WriteBytes(path, *c.before);
    {
        // The block ends this object's life before the file's bytes are compared, so nothing is
        // left pending.
        ProfileFile file(path);
        for (const KeyWrite& w : c.writes)
            file.WriteString(w.section, w.key, w.value);
        ExpectReads(file, c.reads, "before the flush");
        file.UpdateFile();
    }
    // With no file, value_or gives a readable failure message instead of an empty optional.
    EXPECT_EQ(ReadBytes(path).value_or("(no file)"), c.after);
    ExpectReads(ProfileFile(path), c.reads, "read again");
}

INSTANTIATE_TEST_SUITE_P(Profile, ProfileCases, testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Decimal text with an optional sign must fit in int32; "$", "0x" or "0X" start hexadecimal, read
// as 32 unsigned bits, so "$FFFFFFFF" is -1. More than 32 bits, a sign after "$", a missing digit,
// any stray character, or empty text gives nothing.
TEST(ProfileInteger, ConvertsAsThePlatformDoes) {
    const std::pair<const char*, std::optional<int32_t>> cases[] = {
        {"0", 0},
        {"-5", -5},
        {"+7", 7},
        {"0010", 10},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"$10", 16},
        {"0x10", 16},
        {"0X1f", 31},
        {"$FFFFFFFF", -1},
        {"$100000000", std::nullopt},
        {"0x", std::nullopt},
        {"$", std::nullopt},
        {"$-1", std::nullopt},
        {"x10", std::nullopt},
        {"abc", std::nullopt},
        {"12a", std::nullopt},
        {"- 5", std::nullopt},
        {"-", std::nullopt},
        {"", std::nullopt},
    };
    // The quoted text in each failure message makes empty and blank inputs visible.
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ProfileInteger(text), expected) << '"' << text << '"';
}

// With an empty path there is no file, so every read returns the default. Trailing blanks and tabs
// go first, then one matching pair of outer quotes: "\"quoted\"  " becomes "\"quoted\"" and then
// "quoted". "  ' x '  " becomes "  ' x '", which starts with a blank, so its quotes stay.
TEST(ProfileFile, DefaultLosesTrailingBlanksOnlyAndOnePairOfQuotes) {
    ProfileFile file("");
    const std::pair<const char*, const char*> cases[] = {
        {"def   ", "def"},
        {"  def", "  def"},
        {" \t def \t ", " \t def"},
        {"\"quoted default\"", "quoted default"},
        {"\"quoted\"  ", "quoted"},
        {"'  x  '", "  x  "},
        {"  ' x '  ", "  ' x '"},
        {"\"", "\""},
        {"\tmixed\"'", "\tmixed\"'"},
        {"   ", ""},
        {"", ""},
    };
    for (const auto& [given, read] : cases)
        EXPECT_EQ(file.ReadString("S", "k", given), read) << '"' << given << '"';
}

// Values longer than 2047 bytes are written in full, but every read is cut to 2047 bytes: 5000
// 'v's go to disk whole and read back as 2047.
TEST(ProfileFile, ReadsGiveAtMost2047BytesAndLongerValuesAreWritten) {
    ScratchFolder folder;
    const std::string path = folder / "t.ini";
    // The lengths sit just below, at and above the 2047 limit, plus one far above it.
    for (size_t length : {2046u, 2047u, 2048u, 5000u}) {
        const std::string value(length, 'v');
        {
            ProfileFile file(path);
            file.WriteString("S", "k", value);
            EXPECT_EQ(file.ReadString("S", "k", ""), value.substr(0, 2047)) << length;
            // A missing key returns the default, and the default is cut at the same 2047 bytes.
            EXPECT_EQ(file.ReadString("S", "missing", value), value.substr(0, 2047)) << length;
        }
        EXPECT_EQ(ReadBytes(path), "[S]\r\nk=" + value + "\r\n") << length;
        // A fresh object loading the full line from disk still reads at most 2047 bytes.
        EXPECT_EQ(ProfileFile(path).ReadString("S", "k", "").size(),
                  std::min<size_t>(length, 2047));
    }
}

// ProfileValueText adds double quotes only when reading would otherwise change the value: "AB12
// " would lose its trailing blanks and "'AB'" its quotes, so both are wrapped. "A B" and the
// unmatched "\"AB'" stay as they are.
TEST(ProfileFile, ValueTextReadsBackAsTheValue) {
    ScratchFolder folder;
    const std::string path = folder / "t.ini";
    const std::pair<std::string, std::string> cases[] = {
        {"KV000001", "KV000001"},
        {"AB12    ", "\"AB12    \""},
        {"  AB12", "\"  AB12\""},
        {"A B", "A B"},
        {"\tAB", "\"\tAB\""},
        {"'AB'", "\"'AB'\""},
        {"\"AB\"", "\"\"AB\"\""},
        {"\"AB'", "\"AB'"},
        {"\"", "\""},
        {"", ""},
        {" ", "\" \""},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(ProfileValueText(value), text) << '"' << value << '"';
        // The temporary object saves when released, so the next line loads what was written.
        ProfileFile(path).WriteString("S", "k", ProfileValueText(value));
        EXPECT_EQ(ProfileFile(path).ReadString("S", "k", "(default)"), value)
            << '"' << value << '"';
    }
}

// A key can be stored unless it contains "=", CR or LF, or its first non-blank character is ";" or
// "["; "#a" and a ";" or "[" further in are fine.
TEST(ProfileFile, KeysThatCannotBeStoredAreKnown) {
    ScratchFolder folder;
    const std::pair<std::string, bool> cases[] = {
        {"KV000001", true}, {"AB12    ", true}, {"a;b", true},   {"a[b", true},   {"a]", true},
        {"#a", true},       {"a=b", false},     {"=", false},    {";ab", false},  {"  ;ab", false},
        {"[ab", false},     {"\t[ab", false},   {"a\rb", false}, {"a\nb", false},
    };
    for (const auto& [key, storable] : cases) {
        // The key is checked both by the predicate and by an actual write below.
        EXPECT_EQ(CanBeProfileKey(key), storable) << '"' << key << '"';
        // The answer matches what the file does with such a key.
        const std::string path = folder / "t.ini";
        // Each key starts from the same file, so one key's result cannot affect the next.
        WriteBytes(path, "[S]\r\nother=0\r\n");
        // A key with a line break throws; other keys that cannot be stored are written but do not
        // read back, and both results count as not stored.
        try {
            ProfileFile(path).WriteString("S", key, "1");
        } catch (const ProfileFileError&) {
        }
        ProfileFile file(path);
        EXPECT_EQ(file.ReadString("S", key, "(default)") == "1", storable) << '"' << key << '"';
        // Whatever happened to the key, the neighbouring line must still read "0".
        EXPECT_EQ(file.ReadString("S", "other", "(default)"), "0") << '"' << key << '"';
    }
}

// Entries gives one entry per line, in order, classified as a read classifies it.
TEST(ProfileText, EntriesListEveryLineAsAReadTakesIt) {
    using Kind = ProfileEntry::LineKind;
    struct Expected {
        Kind kind;
        std::string name, value;
        bool closed;
    };
    // The text mixes CRLF, LF and a lone CR ("\t\r" is a blank line), and ends with "[open"
    // without a line end.
    const std::string text = "k=before\r\n [ A b ] x\n\t\r; c=1\r\n K = \" v \" \n"
                             "no equals\n=empty\n[open";
    // " [ A b ] x" is a closed header named "A b", and the text after "]" is ignored; "[open" is a
    // header that is not closed. " K = \" v \" " is trimmed and then loses its quotes to " v ".
    // "=empty" is a key with an empty name, and "no equals" is Other.
    const Expected expected[] = {
        {Kind::Key, "k", "before", false}, {Kind::Header, "A b", "", true},
        {Kind::Blank, "", "", false},      {Kind::Comment, "", "", false},
        {Kind::Key, "K", " v ", false},    {Kind::Other, "", "", false},
        {Kind::Key, "", "empty", false},   {Kind::Header, "open", "", false},
    };
    // The size check comes first, so the indexed loop never reads past either array.
    const std::vector<ProfileEntry> entries = ProfileText(text).Entries();
    ASSERT_EQ(entries.size(), std::size(expected));
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(i + 1));
        EXPECT_EQ(entries[i].Kind, expected[i].kind);
        EXPECT_EQ(entries[i].Name, expected[i].name);
        EXPECT_EQ(entries[i].Value, expected[i].value);
        EXPECT_EQ(entries[i].Closed, expected[i].closed);
    }
}

// ReadInteger takes the string value without its quotes and parses it with ProfileInteger; an
// empty or unparsable value gives the default, as a missing key does.
TEST(ProfileFile, ReadIntegerStripsQuotesAndFallsBackToTheDefault) {
    ScratchFolder folder;
    WriteBytes(folder / "t.ini", "[S]\r\nquoted=\"0x10\"\r\nbad=abc\r\nempty=\r\n");
    ProfileFile file(folder / "t.ini");
    EXPECT_EQ(file.ReadInteger("S", "quoted", 1), 16);
    EXPECT_EQ(file.ReadInteger("S", "bad", 1), 1);
    EXPECT_EQ(file.ReadInteger("S", "empty", 1), 1);
    EXPECT_EQ(file.ReadInteger("S", "missing", -4), -4);
    file.WriteInteger("S", "n", INT32_MIN);
    // WriteInteger stores plain decimal text, and the most negative int32 keeps its full digits.
    EXPECT_EQ(file.ReadString("S", "n", ""), "-2147483648");
}

} // namespace

} // namespace pellora
