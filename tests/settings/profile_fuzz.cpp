// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target for the profile reader. Input: a length byte and a section name, a length
// byte and a key name, then the file's bytes. Any bytes must parse without a crash or a
// sanitizer report, come out again unchanged, and take a write that reads back.
#include "settings/profile_file.h"

#include <cstdlib>
#include <string>

namespace pellora {

namespace {

std::string TakeName(const uint8_t*& data, size_t& size) {
    if (size == 0)
        return {};
    size_t length = std::min<size_t>(data[0], size - 1);
    std::string name(reinterpret_cast<const char*>(data + 1), length);
    data += 1 + length;
    size -= 1 + length;
    return name;
}

std::string WithoutBlanksAround(const std::string& name) {
    const size_t first = name.find_first_not_of(" \t");
    return first == std::string::npos
               ? ""
               : name.substr(first, name.find_last_not_of(" \t") + 1 - first);
}

void Check(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

} // namespace pellora

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pellora;
    const std::string section = TakeName(data, size);
    const std::string key = TakeName(data, size);
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    ProfileText text(bytes);
    Check(text.Bytes() == bytes);
    if (auto value = text.Value(section, key))
        ProfileInteger(*value);
    text.Keys(section);
    // One entry a line: a line ends at "\r\n", "\n" or a lone "\r".
    size_t lines = 0;
    for (size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] == '\n' ||
            (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n')))
            ++lines;
    if (!bytes.empty() && bytes.back() != '\n' && bytes.back() != '\r')
        ++lines;
    Check(text.Entries().size() == lines);

    if (section.find_first_of("\r\n") != std::string::npos ||
        key.find_first_of("\r\n") != std::string::npos)
        return 0; // refused by ProfileFile before it reaches the text
    text.SetValue(section, key, "value");
    const std::string changed = text.Bytes();
    Check(ProfileText(changed).Bytes() == changed);
    // Names are read without the blanks around them; other names do not read back by design.
    const std::string sectionName = WithoutBlanksAround(section);
    const std::string keyName = WithoutBlanksAround(key);
    bool plain = sectionName.find(']') == std::string::npos &&
                 keyName.find('=') == std::string::npos &&
                 (keyName.empty() || (keyName[0] != ';' && keyName[0] != '['));
    if (plain) {
        Check(text.Value(section, key) == std::string("value"));
        Check(ProfileText(changed).Value(section, key) == std::string("value"));
    }
    return 0;
}
