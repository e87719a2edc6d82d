// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/single_instance.h"
#include "tests/support/program_runner.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace pellora {

namespace fs = std::filesystem;

namespace {

// Each test points XDG_RUNTIME_DIR at its own scratch folder, so the lock files it makes land
// there and not in the user's runtime folder.
class SingleInstanceTest : public testing::Test {
protected:
    void SetUp() override { setenv("XDG_RUNTIME_DIR", RuntimeDir.c_str(), 1); }
    // Both variables are removed because single cases set, change or unset them, and the next test
    // must not start with those values.
    void TearDown() override {
        unsetenv("XDG_RUNTIME_DIR");
        unsetenv("XDG_CACHE_HOME");
    }

    const ScratchFolder Scratch;
    // Declared after Scratch, so it is built from a folder that already exists; reordering these
    // members would read Path() from a folder not yet made.
    const fs::path RuntimeDir = Scratch.Path();
    // The lock file is this name plus ".lock", as the expected paths below show.
    const std::string LockName = "PLWTNA";
};

TEST_F(SingleInstanceTest, LockPathFollowsTheRuntimeFolder) {
    // The cache folder is reached only when the runtime folder cannot be used; fixing it here
    // makes the fallback path known in advance.
    setenv("XDG_CACHE_HOME", "/home/u/.cache", 1);
    const std::string fallback = "/home/u/.cache/PLWTNA.lock";
    const struct {
        const char* runtimeDir; // null: unset
        std::string path;
    } cases[] = {
        {"/run/user/1000", "/run/user/1000/PLWTNA.lock"},
        {nullptr, fallback},
        {"", fallback},
        {"relative/dir", fallback},
    };
    // Each case sets or unsets the variable itself, so no case depends on the one before it.
    for (const auto& c : cases) {
        if (c.runtimeDir)
            setenv("XDG_RUNTIME_DIR", c.runtimeDir, 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        EXPECT_EQ(SingleInstanceLockPath(LockName), c.path)
            << (c.runtimeDir ? c.runtimeDir : "unset");
    }
}

// The second lock is refused even within the same process while the first lives, and is granted
// once the first is destroyed at the end of the block.
TEST_F(SingleInstanceTest, SecondLockIsRefusedUntilTheFirstIsReleased) {
    {
        SingleInstanceLock first(LockName);
        ASSERT_TRUE(first.IsHeld());
        struct stat status {};
        ASSERT_EQ(stat((RuntimeDir / "PLWTNA.lock").c_str(), &status), 0);
        // Only the permission bits are compared, so the file-type bits in st_mode do not matter.
        EXPECT_EQ(status.st_mode & 0777, 0600u);
        EXPECT_FALSE(SingleInstanceLock(LockName).IsHeld());
    }
    EXPECT_TRUE(SingleInstanceLock(LockName).IsHeld());
}

TEST_F(SingleInstanceTest, LockOfAnotherProcessEndsWithIt) {
    LockHolder other([this] {
        // Kept until the child ends, as the lock of a running program is.
        return (new SingleInstanceLock(LockName))->IsHeld();
    });
    // The other process must hold the lock first, or the refusal checked next would prove nothing.
    ASSERT_TRUE(other.Held());
    EXPECT_FALSE(SingleInstanceLock(LockName).IsHeld());
    // Once the other process has ended, its lock is gone without anyone deleting the file, so a
    // new lock is granted.
    other.Release();
    EXPECT_TRUE(SingleInstanceLock(LockName).IsHeld());
}

// Each case puts something other than a plain file at the lock path; the lock must be refused and
// the target left as it was.
TEST_F(SingleInstanceTest, RefusesWhatIsNotARegularFileOfOurOwn) {
    const fs::path lockPath = RuntimeDir / "PLWTNA.lock";
    const fs::path target = RuntimeDir / "target";
    // The target holds one byte, so any other size at the end shows that it was written through a
    // link.
    std::ofstream(target).put('x');
    const struct {
        const char* what;
        void (*make)(const fs::path& lock, const fs::path& target);
    } cases[] = {
        {"link to our file",
         [](const fs::path& l, const fs::path& t) { fs::create_symlink(t, l); }},
        {"dangling link",
         [](const fs::path& l, const fs::path& t) { fs::create_symlink(t.string() + "-gone", l); }},
        {"directory", [](const fs::path& l, const fs::path&) { fs::create_directory(l); }},
        {"fifo", [](const fs::path& l, const fs::path&) { ASSERT_EQ(mkfifo(l.c_str(), 0600), 0); }},
    };
    // The lock path is removed after each case so the next case can put its own kind of entry
    // there.
    for (const auto& c : cases) {
        c.make(lockPath, target);
        EXPECT_FALSE(SingleInstanceLock(LockName).IsHeld()) << c.what;
        fs::remove(lockPath);
    }
    // If the dangling link had been followed, taking the lock would have created the "-gone" file.
    EXPECT_FALSE(fs::exists(target.string() + "-gone")) << "a link was followed";
    EXPECT_EQ(fs::file_size(target), 1u);
}

// Without a runtime folder the lock lies in the user's cache folder, made private when missing,
// and never in a folder where someone else could have planted it.
TEST_F(SingleInstanceTest, FallbackFolderIsPrivateToTheUser) {
    unsetenv("XDG_RUNTIME_DIR");
    // Only the parent is created here; each case decides whether the cache folder itself exists.
    const fs::path cache = RuntimeDir / "home/.cache";
    fs::create_directories(cache.parent_path());
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    const struct {
        const char* what;
        int mode; // -1: missing
        bool otherUser;
        bool held;
    } cases[] = {
        {"missing", -1, false, true},
        {"the user's, 0755", 0755, false, true},
        {"writable by others", 0777, false, false},
        {"writable by the group", 0770, false, false},
        {"another user's", 0700, true, false},
    };
    // Collects the cases skipped without root, so the test reports them after running the rest.
    std::string notChecked;
    for (const auto& c : cases) {
        if (c.otherUser && geteuid() != 0) { // only root can give a folder away
            notChecked += std::string(" ") + c.what;
            continue;
        }
        // Clearing the folder each round removes the previous case's lock file and mode.
        fs::remove_all(cache);
        if (c.mode >= 0) {
            fs::create_directory(cache);
            // The mode is set after creation because create_directory's mode passes through the
            // umask; with umask 022, 0777 would come out as 0755.
            chmod(cache.c_str(), static_cast<mode_t>(c.mode));
        }
        if (c.otherUser) {
            ASSERT_EQ(chown(cache.c_str(), 65534, 65534), 0);
        }
        {
            SingleInstanceLock lock(LockName);
            EXPECT_EQ(lock.IsHeld(), c.held) << c.what;
            // A refused folder must not get a lock file either.
            EXPECT_EQ(fs::exists(cache / "PLWTNA.lock"), c.held) << c.what;
            if (c.held) {
                // A second lock in the same process is refused, showing the fallback file is
                // locked and not just created.
                EXPECT_FALSE(SingleInstanceLock(LockName).IsHeld()) << c.what;
            }
        }
        // In the missing case, the lock made the folder itself, and it must be private: mode 0700.
        if (c.mode < 0) {
            struct stat status {};
            ASSERT_EQ(stat(cache.c_str(), &status), 0);
            EXPECT_EQ(status.st_mode & 0777, 0700u) << c.what;
        }
    }
    // The skip comes after the loop, so the cases that could be checked have already been judged.
    if (!notChecked.empty())
        GTEST_SKIP() << "not checked without root:" << notChecked;
}

// The lock path is a plain file but belongs to another user, so the lock must still be refused.
TEST_F(SingleInstanceTest, RefusesAFileOfAnotherUser) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file away";
    const fs::path lockPath = RuntimeDir / "PLWTNA.lock";
    std::ofstream(lockPath).put('x');
    ASSERT_EQ(chown(lockPath.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(SingleInstanceLock(LockName).IsHeld());
}

} // namespace

} // namespace pellora
