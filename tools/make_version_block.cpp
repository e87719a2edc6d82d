// SPDX-License-Identifier: GPL-3.0-or-later
// Build-time generator of a program's version block: writes a C++ source that holds the
// block, in the standard version-information layout, as a byte array in its own section.
//
// make_version_block OUTPUT FileVersion=A.B.C.D ProductVersion=TEXT FileDescription=TEXT
//                    InternalName=TEXT OriginalFilename=TEXT ProductName=TEXT
// Named values, so that an empty one survives the build system's argument lists.
#include "common/product_info.h"

#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace pellora {

namespace {

// One node of the version tree. ValueLength is in whatever unit the caller sets: UTF-16 units
// including the terminator in StringEntry, or bytes for the 52-byte fixed part and the 4-byte
// translation.
struct VersionNode {
    explicit VersionNode(std::u16string key, uint16_t type = 1, uint16_t valueLength = 0)
        : Key(std::move(key)), Type(type), ValueLength(valueLength) {}
    std::u16string Key;
    uint16_t Type; // 1 text, 0 binary
    uint16_t ValueLength;
    std::vector<uint8_t> Value;
    std::vector<VersionNode> Children;
};

// Little-endian: the low byte first.
void PutWord(std::vector<uint8_t>& out, uint16_t word) {
    out.push_back(static_cast<uint8_t>(word));
    out.push_back(static_cast<uint8_t>(word >> 8));
}

void PutDoubleWord(std::vector<uint8_t>& out, uint32_t value) {
    PutWord(out, static_cast<uint16_t>(value));
    PutWord(out, static_cast<uint16_t>(value >> 16));
}

// Pads to a multiple of 4 of the whole output's size. Alignment is therefore counted from the
// start of the block, which main begins empty.
void Pad(std::vector<uint8_t>& out) {
    while (out.size() % 4 != 0)
        out.push_back(0);
}

// Writes the length word, the value length, the type, the NUL-terminated UTF-16 key, padding, the
// value, and then each child after padding. The length is patched only once the children are
// written, so it covers the node with all its descendants.
void Append(std::vector<uint8_t>& out, const VersionNode& node) {
    const size_t start = out.size();
    PutWord(out, 0); // length, filled in below
    PutWord(out, node.ValueLength);
    PutWord(out, node.Type);
    for (char16_t c : node.Key)
        PutWord(out, c);
    PutWord(out, 0);
    // Padding after the key puts the value on a 4-byte boundary.
    Pad(out);
    out.insert(out.end(), node.Value.begin(), node.Value.end());
    for (const VersionNode& child : node.Children) {
        // The padding before each child falls inside this node's length. Padding after the last
        // child is not counted here; the next sibling's Pad adds it.
        Pad(out);
        Append(out, child);
    }
    const size_t length = out.size() - start;
    out[start] = static_cast<uint8_t>(length);
    out[start + 1] = static_cast<uint8_t>(length >> 8);
}

std::u16string Utf16(const std::string& utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).toStdU16String();
}

VersionNode StringEntry(const char* key, const std::string& text) {
    VersionNode entry{Utf16(key)};
    const std::u16string value = Utf16(text);
    for (char16_t c : value)
        PutWord(entry.Value, c);
    PutWord(entry.Value, 0);
    // Counted in characters including the terminator: "ab" gives 6 value bytes and ValueLength 3,
    // and an empty text gives 2 bytes and ValueLength 1.
    entry.ValueLength = static_cast<uint16_t>(value.size() + 1);
    return entry;
}

bool ParseVersion(const std::string& text, uint16_t (&parts)[4]) {
    unsigned a, b, c, d;
    char rest;
    if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &rest) != 4 || a > 0xFFFF ||
        b > 0xFFFF || c > 0xFFFF || d > 0xFFFF)
        return false;
    parts[0] = a, parts[1] = b, parts[2] = c, parts[3] = d;
    return true;
}

constexpr const char* Keys[] = {"FileVersion",  "ProductVersion",   "FileDescription",
                                "InternalName", "OriginalFilename", "ProductName"};

// Takes every key exactly once; anything else is refused.
bool ParseValues(int argc, char** argv, std::map<std::string, std::string>& values) {
    // Starts at 2 because argv[1] is the output path.
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        // Splitting at the first '=' lets a value hold further '=' signs. "ProductName=" gives an
        // empty value.
        const size_t equals = argument.find('=');
        if (equals == std::string::npos)
            return false;
        const std::string key = argument.substr(0, equals);
        // An unknown key, or a key given twice (emplace then fails), refuses the whole command
        // line.
        if (std::find(std::begin(Keys), std::end(Keys), key) == std::end(Keys) ||
            !values.emplace(key, argument.substr(equals + 1)).second)
            return false;
    }
    return values.size() == std::size(Keys);
}

} // namespace

} // namespace pellora

int main(int argc, char** argv) {
    using namespace pellora;
    std::map<std::string, std::string> values;
    uint16_t version[4];
    // ParseVersion only runs after ParseValues has succeeded, so FileVersion is present and
    // operator[] adds no empty entry.
    if (argc < 2 || !ParseValues(argc, argv, values) ||
        !ParseVersion(values["FileVersion"], version)) {
        std::fprintf(stderr,
                     "usage: %s OUTPUT FileVersion=A.B.C.D ProductVersion=TEXT "
                     "FileDescription=TEXT InternalName=TEXT OriginalFilename=TEXT "
                     "ProductName=TEXT\n",
                     argc > 0 ? argv[0] : "make_version_block");
        // Exit code 2 means a bad command line; 1 means the output could not be written.
        return 2;
    }
    const uint32_t versionHigh = static_cast<uint32_t>(version[0]) << 16 | version[1];
    const uint32_t versionLow = static_cast<uint32_t>(version[2]) << 16 | version[3];

    // 52 is the byte count of the 13 double words written just below.
    VersionNode root{u"VS_VERSION_INFO", 0, 52};
    for (uint32_t value : {0xFEEF04BDu, 0x00010000u, // signature, structure version
                           versionHigh, versionLow,  // file version
                           versionHigh, versionLow,  // product version
                           0x3Fu, 0u,                // flags mask, flags
                           0u, 1u, 0u,               // operating system unknown, application
                           0u, 0u})                  // date
        PutDoubleWord(root.Value, value);

    // The reader takes these ten entries by position: keep their order.
    VersionNode table{u"040904E4"};
    // CompanyName and LegalCopyright come from the product info. LegalTrademarks and Comments are
    // always empty.
    table.Children = {
        StringEntry("CompanyName", MakerName),
        StringEntry("FileDescription", values["FileDescription"]),
        StringEntry("FileVersion", values["FileVersion"]),
        StringEntry("InternalName", values["InternalName"]),
        StringEntry("LegalCopyright", MakerCopyright),
        StringEntry("LegalTrademarks", ""),
        StringEntry("OriginalFilename", values["OriginalFilename"]),
        StringEntry("ProductName", values["ProductName"]),
        StringEntry("ProductVersion", values["ProductVersion"]),
        StringEntry("Comments", ""),
    };
    VersionNode stringInfo{u"StringFileInfo"};
    stringInfo.Children = {table};

    // Type 0 marks a binary value, and its 4 bytes hold one language and code page pair. It
    // matches the table key 040904E4, whose last four digits are 1252 in hex.
    VersionNode translation{u"Translation", 0, 4};
    PutWord(translation.Value, 0x0409); // U.S. English
    PutWord(translation.Value, 1252);   // Windows-1252
    VersionNode varInfo{u"VarFileInfo"};
    varInfo.Children = {translation};
    root.Children = {stringInfo, varInfo};

    std::vector<uint8_t> block;
    Append(block, root);

    // If opening fails, the writes below fail as well, and the check after close reports it.
    std::ofstream out(argv[1], std::ios::trunc);
    // Its own section, so it can be taken out of the program file; kept even where nothing
    // in the program reads it.
    out << "// Generated at build time by make_version_block.\n#include "
           "\"platform/version_block.h\"\n\n"
           "namespace pellora {\n\n"
           "[[gnu::used, gnu::section(\"pellora_version\")]] alignas(4)\n"
           "const uint8_t VersionBlock[] = {";
    for (size_t i = 0; i < block.size(); ++i)
        out << (i % 16 == 0 ? "\n   " : "") << ' ' << static_cast<unsigned>(block[i]) << ',';
    out << "\n};\nconst size_t VersionBlockSize = sizeof(VersionBlock);\n\n} // namespace "
           "pellora\n";
    // Closing flushes the stream, so the check below also catches errors that only appear at
    // flush.
    out.close();
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
