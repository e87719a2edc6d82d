// SPDX-License-Identifier: GPL-3.0-or-later
#include "tray/version_info.h"

#include "common/text_encoding.h"

#include <QString>

namespace pellora {

namespace {

// Every block and entry begins with its total length, its value length and its type.
constexpr size_t HeaderSize = 6;
constexpr size_t FixedInfoOffset = 40;
constexpr size_t FixedInfoSize = 52;
constexpr size_t StringInfoOffset = 92;
constexpr uint32_t FixedInfoSignature = 0xFEEF04BD;

uint16_t Word(const uint8_t* at) {
    return static_cast<uint16_t>(at[0] | at[1] << 8);
}

uint32_t DoubleWord(const uint8_t* at) {
    return Word(at) | static_cast<uint32_t>(Word(at + 2)) << 16;
}

size_t Align4(size_t offset) {
    return (offset + 3) & ~size_t(3);
}

// One block or entry, found inside the bytes [Begin, End) of the buffer.
struct VersionBlockNode {
    size_t Begin = 0, End = 0;
    uint16_t ValueLength = 0;
    std::u16string Key;
    size_t Value = 0; // offset of the value, after the key and its padding
};

// Reads the header and key of the block at `at`, which must end by `limit`.
bool ReadBlock(const uint8_t* data, size_t at, size_t limit, VersionBlockNode& block) {
    if (at > limit || limit - at < HeaderSize)
        return false;
    const size_t length = Word(data + at);
    if (length < HeaderSize || length > limit - at)
        return false;
    block.Begin = at;
    block.End = at + length;
    block.ValueLength = Word(data + at + 2);
    block.Key.clear();
    size_t p = at + HeaderSize;
    for (;; p += 2) {
        if (block.End - p < 2)
            return false; // key without its zero character
        const char16_t c = Word(data + p);
        if (c == 0)
            break;
        block.Key += c;
    }
    block.Value = Align4(p + 2);
    return true;
}

// A string entry's value: its length counts 16-bit characters, the zero included.
bool ReadText(const uint8_t* data, const VersionBlockNode& entry, std::u16string& text) {
    text.clear();
    size_t p = entry.Value;
    for (size_t n = 0; n < entry.ValueLength; ++n, p += 2) {
        if (p > entry.End || entry.End - p < 2)
            return false;
        const char16_t c = Word(data + p);
        if (c == 0)
            break;
        text += c;
    }
    return true;
}

std::string ToWindows1252(const std::u16string& text) {
    return Utf8ToWindows1252(
        QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())).toStdString());
}

bool Walk(const uint8_t* data, size_t size, VersionInfo& info) {
    VersionBlockNode root;
    if (!ReadBlock(data, 0, size, root) || root.Key != u"VS_VERSION_INFO" ||
        root.Value != FixedInfoOffset || root.ValueLength < FixedInfoSize ||
        root.End < FixedInfoOffset + FixedInfoSize ||
        DoubleWord(data + FixedInfoOffset) != FixedInfoSignature)
        return false;
    info.FileMinor = Word(data + 48);
    info.FileMajor = Word(data + 50);
    info.FileBuild = Word(data + 52);
    info.FileRelease = Word(data + 54);

    VersionBlockNode stringInfo, table;
    if (!ReadBlock(data, StringInfoOffset, root.End, stringInfo) ||
        stringInfo.Key != u"StringFileInfo" ||
        !ReadBlock(data, stringInfo.Value, stringInfo.End, table))
        return false;
    info.LanguageKey = ToWindows1252(table.Key);

    // Taken by position, not by key: the block holds these ten entries first, in this order.
    std::string* const values[] = {
        &info.CompanyName,    &info.FileDescription, &info.FileVersion,      &info.InternalName,
        &info.LegalCopyright, &info.LegalTrademarks, &info.OriginalFilename, &info.ProductName,
        &info.ProductVersion, &info.Comments,
    };
    size_t at = table.Value;
    for (std::string* value : values) {
        VersionBlockNode entry;
        std::u16string text;
        if (!ReadBlock(data, at, table.End, entry) || !ReadText(data, entry, text))
            return false;
        *value = ToWindows1252(text);
        at = Align4(entry.End);
    }
    return true;
}

} // namespace

std::optional<VersionInfo> ParseVersionInfo(const uint8_t* block, size_t size) {
    VersionInfo info;
    if (block == nullptr || !Walk(block, size, info))
        return std::nullopt;
    return info;
}

const VersionInfo& ProgramVersion() {
    static const VersionInfo version =
        ParseVersionInfo(VersionBlock, VersionBlockSize).value_or(VersionInfo());
    return version;
}

} // namespace pellora
