// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/profile_file.h"

#include "common/ascii.h"
#include "settings/lock_file.h"
#include "settings/small_file.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace pellora {

namespace {

constexpr std::chrono::milliseconds LockWait{5000};
constexpr size_t MaxReadLength = 2047;

using Kind = ProfileEntry::LineKind;

// The line's meaning for a read; the value of a key line is left for who needs it.
ProfileEntry MeaningOf(const std::string& text) {
    size_t first = 0;
    while (first < text.size() && IsBlank(text[first]))
        ++first;
    if (first == text.size())
        return {Kind::Blank};
    if (text[first] == '[') {
        size_t close = text.find(']', first + 1);
        size_t length = close == std::string::npos ? std::string::npos : close - first - 1;
        return {Kind::Header,
                Trimmed(std::string_view(text).substr(first + 1, length)),
                {},
                close != std::string::npos};
    }
    if (text[first] == ';')
        return {Kind::Comment};
    size_t equals = text.find('=');
    if (equals == std::string::npos)
        return {Kind::Other};
    return {Kind::Key, Trimmed(std::string_view(text).substr(0, equals))};
}

std::string Unquoted(std::string value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

// What a read gives for the text after "=": trimmed, without one pair of enclosing quotes.
std::string ReadableValue(std::string_view text) {
    return Unquoted(Trimmed(text));
}

// What a read gives for its default: the Windows profile functions drop only its trailing
// blanks, then one pair of enclosing quotes.
std::string ReadableDefault(std::string_view text) {
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return Unquoted(std::string(text));
}

std::string ValueOf(const std::string& keyLine) {
    return ReadableValue(std::string_view(keyLine).substr(keyLine.find('=') + 1));
}

std::optional<int32_t> HexInteger(std::string_view digits) {
    if (digits.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (char c : digits) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        value = value * 16 + static_cast<uint64_t>(digit);
        if (value > UINT32_MAX)
            return std::nullopt;
    }
    // Hexadecimal text is a 32-bit pattern: $FFFFFFFF is -1.
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

} // namespace

ProfileText::ProfileText(const std::string& bytes) : Sections(1) {
    size_t start = 0;
    while (start < bytes.size()) {
        // A line ends at "\r\n", "\n" or a lone "\r", so no value read holds a line break.
        size_t lineBreak = bytes.find_first_of("\r\n", start);
        Line line;
        if (lineBreak == std::string::npos) {
            line.Text = bytes.substr(start);
            start = bytes.size();
        } else {
            size_t endLength = bytes.compare(lineBreak, 2, "\r\n") == 0 ? 2 : 1;
            line.Text = bytes.substr(start, lineBreak - start);
            line.End = bytes.substr(lineBreak, endLength);
            start = lineBreak + endLength;
            // Added lines take the file's line end; a lone "\r" is only tolerated.
            if (LineEnd.empty() && line.End != "\r")
                LineEnd = line.End;
        }
        ProfileEntry meaning = MeaningOf(line.Text);
        if (meaning.Kind == Kind::Header) {
            SectionIndex.emplace(Lowered(meaning.Name), Sections.size());
            Sections.emplace_back();
        }
        Section& section = Sections.back();
        section.Lines.push_back(std::move(line));
        // Keys before the first header belong to no section and are never read.
        if (meaning.Kind == Kind::Key && Sections.size() > 1) {
            section.LastKeyLine = section.Lines.size() - 1;
            section.KeyLines.emplace(Lowered(meaning.Name), section.LastKeyLine);
        }
    }
    if (LineEnd.empty())
        LineEnd = "\r\n";
}

std::optional<std::string> ProfileText::Value(const std::string& section,
                                              const std::string& key) const {
    auto found = SectionIndex.find(Lowered(Trimmed(section)));
    if (found == SectionIndex.end())
        return std::nullopt;
    const Section& lines = Sections[found->second];
    auto keyLine = lines.KeyLines.find(Lowered(Trimmed(key)));
    if (keyLine == lines.KeyLines.end())
        return std::nullopt;
    return ValueOf(lines.Lines[keyLine->second].Text);
}

std::vector<std::string> ProfileText::Keys(const std::string& section) const {
    std::vector<std::string> keys;
    auto found = SectionIndex.find(Lowered(Trimmed(section)));
    if (found == SectionIndex.end())
        return keys;
    const std::vector<Line>& lines = Sections[found->second].Lines;
    for (size_t i = 1; i < lines.size(); ++i) {
        ProfileEntry meaning = MeaningOf(lines[i].Text);
        if (meaning.Kind == Kind::Key)
            keys.push_back(std::move(meaning.Name));
    }
    return keys;
}

std::vector<ProfileEntry> ProfileText::Entries() const {
    std::vector<ProfileEntry> entries;
    for (const Section& section : Sections)
        for (const Line& line : section.Lines) {
            ProfileEntry entry = MeaningOf(line.Text);
            if (entry.Kind == Kind::Key)
                entry.Value = ValueOf(line.Text);
            entries.push_back(std::move(entry));
        }
    return entries;
}

void ProfileText::SetValue(const std::string& sectionName, const std::string& keyName,
                           const std::string& value) {
    const std::string section = Trimmed(sectionName);
    const std::string key = Trimmed(keyName);
    auto found = SectionIndex.find(Lowered(section));
    if (found == SectionIndex.end()) {
        if (Line* last = LastLine())
            EndLine(*last);
        Section added;
        added.Lines.push_back({"[" + section + "]", LineEnd});
        added.Lines.push_back({key + "=" + value, LineEnd});
        added.LastKeyLine = 1;
        added.KeyLines.emplace(Lowered(key), 1);
        SectionIndex.emplace(Lowered(section), Sections.size());
        Sections.push_back(std::move(added));
        return;
    }
    Section& target = Sections[found->second];
    auto keyLine = target.KeyLines.find(Lowered(key));
    if (keyLine != target.KeyLines.end()) {
        Line& line = target.Lines[keyLine->second];
        line.Text = MeaningOf(line.Text).Name + "=" + value;
        EndLine(line);
        return;
    }
    // Only non-key lines follow the last key line, so the indexes of key lines stay valid.
    EndLine(target.Lines[target.LastKeyLine]);
    ++target.LastKeyLine;
    target.Lines.insert(target.Lines.begin() + static_cast<std::ptrdiff_t>(target.LastKeyLine),
                        Line{key + "=" + value, LineEnd});
    target.KeyLines.emplace(Lowered(key), target.LastKeyLine);
}

std::string ProfileText::Bytes() const {
    std::string bytes;
    for (const Section& section : Sections)
        for (const Line& line : section.Lines)
            bytes += line.Text + line.End;
    return bytes;
}

void ProfileText::EndLine(Line& line) const {
    if (line.End.empty())
        line.End = LineEnd;
}

ProfileText::Line* ProfileText::LastLine() {
    for (auto section = Sections.rbegin(); section != Sections.rend(); ++section)
        if (!section->Lines.empty())
            return &section->Lines.back();
    return nullptr;
}

std::string ProfileValueText(const std::string& value) {
    return ReadableValue(value) == value ? value : "\"" + value + "\"";
}

bool CanBeProfileKey(const std::string& name) {
    const std::string key = Trimmed(name);
    return key.find_first_of("=\r\n") == std::string::npos &&
           (key.empty() || (key[0] != ';' && key[0] != '['));
}

std::optional<int32_t> ProfileInteger(const std::string& text) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return HexInteger(std::string_view(text).substr(2));
    if (!text.empty() && text[0] == '$')
        return HexInteger(std::string_view(text).substr(1));
    size_t digits = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (digits == text.size())
        return std::nullopt;
    int64_t magnitude = 0;
    for (size_t i = digits; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > int64_t{INT32_MAX} + 1)
            return std::nullopt;
    }
    int64_t value = text[0] == '-' ? -magnitude : magnitude;
    if (value > INT32_MAX)
        return std::nullopt;
    return static_cast<int32_t>(value);
}

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : Fd(fd) {}
    ~FileDescriptor() {
        if (Fd >= 0)
            close(Fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return Fd; }

private:
    int Fd;
};

// errno describes the failure of whatever returned false.
bool ReadAll(int fd, std::string& bytes) {
    char buffer[65536];
    for (;;) {
        ssize_t count = read(fd, buffer, sizeof buffer);
        if (count == 0)
            return true;
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.append(buffer, static_cast<size_t>(count));
    }
}

// Reads a whole regular file; a missing file reads as empty with exists false. Opening does
// not wait, so a pipe or device in its place is refused rather than read forever.
bool ReadFileBytes(const std::string& path, std::string& bytes, bool& exists, struct stat& info) {
    bytes.clear();
    exists = false;
    FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.Get() < 0)
        return errno == ENOENT;
    exists = true;
    if (fstat(file.Get(), &info) != 0)
        return false;
    if (!S_ISREG(info.st_mode)) {
        errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    return ReadAll(file.Get(), bytes);
}

std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// A symlinked configuration file stays a link: the write goes to the file it points to.
bool ResolveLinks(std::string& path) {
    for (int hops = 0; hops < 40; ++hops) {
        char target[PATH_MAX];
        ssize_t length = readlink(path.c_str(), target, sizeof target);
        if (length < 0)
            return true; // not a link, or nothing there yet
        if (static_cast<size_t>(length) == sizeof target) {
            errno = ENAMETOOLONG;
            return false;
        }
        std::string next(target, static_cast<size_t>(length));
        path = next[0] == '/' ? next : FolderOf(path) + "/" + next;
    }
    errno = ELOOP;
    return false;
}

// Creates the folder and any missing parents, private to the user as a fresh ~/.config is.
bool MakeFolders(const std::string& folder) {
    struct stat info;
    if (stat(folder.c_str(), &info) == 0 || errno != ENOENT)
        return true; // anything else shows up when the folder is used
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        std::string part = folder.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            return true;
    }
}

// Takes the lock, waiting at most the given time, so that a program that keeps it never hangs
// this one; errno is EWOULDBLOCK when the time ran out.
bool LockWithin(int fd, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline)
            return false;
        usleep(20000);
    }
}

// A temporary file seen while holding the lock belongs to a writer that died mid-save.
void RemoveStaleTemporaries(const std::string& folder, const std::string& prefix) {
    DIR* directory = opendir(folder.c_str());
    if (!directory)
        return;
    while (dirent* entry = readdir(directory))
        if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0 &&
            std::strlen(entry->d_name) == prefix.size() + 6)
            unlinkat(dirfd(directory), entry->d_name, 0);
    closedir(directory);
}

} // namespace

ProfileFile::ProfileFile(std::string path) : Path(std::move(path)) {
    std::string bytes;
    bool exists;
    struct stat info;
    // Reading never fails: a file that cannot be read gives the defaults. Writing refuses it.
    if (ReadFileBytes(Path, bytes, exists, info))
        Text = ProfileText(bytes);
    Saved = Text;
}

ProfileFile::~ProfileFile() {
    try {
        UpdateFile();
    } catch (const ProfileFileError&) {
    }
}

std::string ProfileFile::ReadString(const std::string& section, const std::string& key,
                                    const std::string& defaultValue) const {
    std::string value = Text.Value(section, key).value_or(ReadableDefault(defaultValue));
    // The platform's INI class reads into a buffer of 2048 bytes.
    if (value.size() > MaxReadLength)
        value.resize(MaxReadLength);
    return value;
}

int32_t ProfileFile::ReadInteger(const std::string& section, const std::string& key,
                                 int32_t defaultValue) const {
    return ProfileInteger(ReadString(section, key, "")).value_or(defaultValue);
}

std::vector<std::string> ProfileFile::ReadSection(const std::string& section) const {
    return Text.Keys(section);
}

void ProfileFile::WriteString(const std::string& section, const std::string& key,
                              const std::string& value) {
    // A line break would smuggle further lines, even other sections, into the file.
    for (const std::string* text : {&section, &key, &value})
        if (text->find_first_of("\r\n") != std::string::npos)
            Fail("a line break cannot be stored in a profile file");
    Text.SetValue(section, key, value);
    Pending.push_back({section, key, value});
}

void ProfileFile::WriteInteger(const std::string& section, const std::string& key, int32_t value) {
    WriteString(section, key, std::to_string(value));
}

void ProfileFile::DiscardChanges() {
    Text = Saved;
    Pending.clear();
}

void ProfileFile::UpdateFile() {
    if (!Pending.empty())
        Commit();
}

void ProfileFile::Fail(const std::string& reason) const {
    if (Path.empty())
        throw ProfileFileError("Unable to write the settings: no folder was found for them");
    throw ProfileFileError("Unable to write to " + Path + ": " + reason);
}

ProfileText ProfileFile::Merged(const std::string& current) const {
    ProfileText merged(current);
    for (const KeyWrite& write : Pending)
        merged.SetValue(write.Section, write.Key, write.Value);
    return merged;
}

void ProfileFile::Adopt(ProfileText saved) {
    Text = std::move(saved);
    Saved = Text;
    Pending.clear();
}

void ProfileFile::Commit() {
    if (Path.empty())
        Fail("");
    std::string target = Path;
    if (!ResolveLinks(target))
        Fail(std::strerror(errno));

    std::string current;
    bool exists;
    struct stat info;
    // A save that changes nothing touches nothing, so no permission can refuse it.
    if (ReadFileBytes(target, current, exists, info) && exists) {
        ProfileText merged = Merged(current);
        if (merged.Bytes() == current) {
            Adopt(std::move(merged));
            return;
        }
    }

    const std::string folder = FolderOf(target);
    const std::string hiddenName = "." + BaseNameOf(target);
    if (!MakeFolders(folder))
        Fail(std::strerror(errno));
    // The lock has its own file: the profile file itself is replaced by every save.
    const std::string lockPath = folder + "/" + hiddenName + ".lock";
    FileDescriptor lock(OpenLockFile(lockPath));
    if (lock.Get() < 0)
        Fail("its lock file " + lockPath +
             (errno == ELOOP   ? " is a symbolic link"
              : errno == EPERM ? " is not a regular file of this user"
                               : std::string(" cannot be opened (") + std::strerror(errno) + ")"));
    if (!LockWithin(lock.Get(), LockWait))
        Fail(errno == EWOULDBLOCK ? "another program has held its lock file " + lockPath + " for " +
                                        std::to_string(LockWait.count() / 1000) + " seconds"
                                  : std::string(std::strerror(errno)));
    const std::string temporaryPrefix = hiddenName + ".tmp";
    RemoveStaleTemporaries(folder, temporaryPrefix);

    if (!ReadFileBytes(target, current, exists, info))
        Fail(std::string("the file cannot be read, so it is left as it is (") +
             std::strerror(errno) + ")");
    // A read-only file refuses writes, as it does on the original platform.
    if (exists && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        Fail(std::strerror(errno));

    ProfileText merged = Merged(current);
    std::string bytes = merged.Bytes();

    if (!exists || bytes != current) {
        const std::optional<mode_t> mode =
            exists ? std::optional<mode_t>(info.st_mode & 07777) : std::nullopt;
        if (const int error = ReplaceFileDurably(folder, temporaryPrefix, target, bytes, mode))
            Fail(std::strerror(error));
    }
    Adopt(std::move(merged));
}

} // namespace pellora
