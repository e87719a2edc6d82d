// SPDX-License-Identifier: GPL-3.0-or-later
// Profile (INI) files with the observable semantics of the Windows profile functions, so a
// file written here is byte for byte what the original platform writes and reads the same.
// Strings are 8-bit bytes and are stored unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace pellora {

// A write the system refused; what() names the file.
struct ProfileFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One line of a profile text as a read takes it.
struct ProfileEntry {
    // Other: a line without "=" that no read takes.
    enum class LineKind { Header, Key, Comment, Blank, Other };
    LineKind Kind = LineKind::Other;
    std::string Name;    // the section of a header, the key of a key line, without blanks
    std::string Value;   // of a key line, as a read gives it
    bool Closed = false; // a header with its "]"; without one it runs to the line's end
};

// The text of a profile file, parsed for reading and changing single keys. A change touches
// one line (or adds lines); every other byte, line ends included, stays as it was.
class ProfileText {
public:
    explicit ProfileText(const std::string& bytes = {});

    // Section and key names are taken without the blanks around them, as in the file.

    // The value of the first such key in the first such section, trimmed and without one pair
    // of enclosing quotes; nothing when the section or key is missing.
    std::optional<std::string> Value(const std::string& section, const std::string& key) const;
    // Names of the key lines of the first such section, in file order, as spelt there.
    std::vector<std::string> Keys(const std::string& section) const;
    // Every line, the part before the first header included, in file order: one entry a line
    // as the text splits its lines.
    std::vector<ProfileEntry> Entries() const;
    // The value is stored as it is given; see ProfileValueText.
    void SetValue(const std::string& section, const std::string& key, const std::string& value);
    std::string Bytes() const;

private:
    struct Line {
        std::string Text;
        std::string End; // "\r\n", "\n", "\r", or empty on a last line without a line end
    };
    struct Section {
        std::vector<Line> Lines; // the header first, except in the part before any header
        size_t LastKeyLine = 0;  // where a new key goes after; the header when it has none
        std::unordered_map<std::string, size_t> KeyLines; // lower-case name -> first line
    };

    // Gives a line without a line end (only ever the file's last) one, as the platform does
    // to a line that it changes or that another line follows.
    void EndLine(Line& line) const;
    Line* LastLine();

    std::vector<Section> Sections; // [0] holds the lines before the first header
    std::unordered_map<std::string, size_t> SectionIndex; // lower-case name -> first one
    std::string LineEnd;                                  // what added lines end with
};

// The text to store so that a read gives value back: value itself, or value in one pair of
// quotes when a read would take blanks or quotes from around it.
std::string ProfileValueText(const std::string& value);

// Whether a key of this name reads back: not when, blanks around it aside, it holds "=" or a
// line break, or begins with ";" (a comment) or "[" (a section header).
bool CanBeProfileKey(const std::string& name);

// The integer of a profile value as the platform's INI class converts it: decimal with an
// optional sign, or hexadecimal after "$" or "0x"; nothing when it does not convert.
std::optional<int32_t> ProfileInteger(const std::string& text);

// A profile file on disk. Each write changes the in-memory image at once; UpdateFile takes
// the changes to the disk under an advisory lock, replayed onto the file as it is then, so
// keys that other programs wrote meanwhile survive, and replaces the file atomically. A save
// that would write the bytes the file holds writes nothing and cannot be refused.
class ProfileFile {
public:
    explicit ProfileFile(std::string path);
    // Takes pending changes to the disk like UpdateFile; an error here is lost, so callers
    // that must know call UpdateFile first.
    ~ProfileFile();
    ProfileFile(const ProfileFile&) = delete;
    ProfileFile& operator=(const ProfileFile&) = delete;

    // At most 2047 bytes, as the platform's reads give; the default loses its trailing blanks
    // (its leading ones stay) and one pair of enclosing quotes.
    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& defaultValue) const;
    int32_t ReadInteger(const std::string& section, const std::string& key,
                        int32_t defaultValue) const;
    std::vector<std::string> ReadSection(const std::string& section) const;
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& key, int32_t value);
    // Writes pending changes; on error they stay pending, so a later call tries again.
    void UpdateFile();
    // Forgets the pending changes, so that neither UpdateFile nor the destructor writes them;
    // reads give again what the file held when last read or written.
    void DiscardChanges();

private:
    struct KeyWrite {
        std::string Section;
        std::string Key;
        std::string Value;
    };

    [[noreturn]] void Fail(const std::string& reason) const;
    // The file's text with the pending changes applied.
    ProfileText Merged(const std::string& current) const;
    // Takes the saved text as the image; nothing is pending any more.
    void Adopt(ProfileText saved);
    void Commit();

    std::string Path;
    ProfileText Text;
    ProfileText Saved; // Text without the pending changes
    std::vector<KeyWrite> Pending;
};

} // namespace pellora
