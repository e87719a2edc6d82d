// A private folder for one test, removed with everything in it when the test is done.
#pragma once

#include <string>

class ScratchFolder {
public:
    // Creates a new folder below the temporary folder; throws std::runtime_error when it cannot.
    ScratchFolder();
    // Removes it, also where a test left a folder in it without write or search permission.
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};
