// SPDX-License-Identifier: GPL-3.0-or-later
// How a profile file reaches the disk: folders, modes, links, other writers, refusals.
#include "settings/profile_file.h"
#include "tests/support/program_runner.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pellora {

namespace {

namespace fs = std::filesystem;

// The 07777 mask keeps the permission bits together with the setuid, setgid and sticky bits; -1
// for a missing path can never equal an expected mode.
int ModeOf(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

// Names in the folder other than the profile file and its lock: leftovers of a save.
std::vector<std::string> Leftovers(const std::string& folder, const std::string& fileName) {
    // The lock file, named "." + file name + ".lock", stays between saves and is not counted as a
    // leftover.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (name != fileName && name != "." + fileName + ".lock")
            names.push_back(name);
    }
    return names;
}

// Loading a missing file creates nothing; the first save creates each missing folder with mode
// 0700 and the file with mode 0600.
TEST(ProfileStorage, CreatesMissingFoldersPrivateAndTheFile0600) {
    ScratchFolder scratch;
    const std::string path = scratch / "home/.config/Pellora.ini";
    ProfileFile file(path);
    EXPECT_FALSE(fs::exists(scratch / "home")) << "reading creates nothing";
    file.WriteString("S", "k", "v");
    file.UpdateFile();
    EXPECT_EQ(ReadBytes(path), "[S]\r\nk=v\r\n");
    EXPECT_EQ(ModeOf(scratch / "home"), 0700);
    EXPECT_EQ(ModeOf(scratch / "home/.config"), 0700);
    EXPECT_EQ(ModeOf(path), 0600);
}

// Replacing a file keeps its 0640 mode instead of the 0600 given to new files, and leaves no
// temporary file behind.
TEST(ProfileStorage, KeepsTheModeOfAnExistingFile) {
    ScratchFolder scratch;
    const std::string path = scratch / "t.ini";
    WriteBytes(path, "[S]\r\nk=1\r\n");
    chmod(path.c_str(), 0640);
    ProfileFile file(path);
    file.WriteString("S", "k", "2");
    file.UpdateFile();
    EXPECT_EQ(ReadBytes(path), "[S]\r\nk=2\r\n");
    EXPECT_EQ(ModeOf(path), 0640);
    EXPECT_TRUE(Leftovers(scratch.Path(), "t.ini").empty());
}

// The save goes to the link's target through the relative link, which stays a link, and no
// temporary file stays in the link's folder.
TEST(ProfileStorage, WritesThroughASymlinkAndKeepsTheLink) {
    ScratchFolder scratch;
    fs::create_directory(scratch / "dotfiles");
    WriteBytes(scratch / "dotfiles/real.ini", "[Other]\r\no=1\r\n");
    fs::create_directory(scratch / "config");
    fs::create_symlink("../dotfiles/real.ini", scratch / "config/Pellora.ini");
    ProfileFile file(scratch / "config/Pellora.ini");
    EXPECT_EQ(file.ReadString("Other", "o", ""), "1");
    file.WriteString("S", "k", "v");
    file.UpdateFile();
    EXPECT_TRUE(fs::is_symlink(scratch / "config/Pellora.ini"));
    EXPECT_EQ(ReadBytes(scratch / "dotfiles/real.ini"), "[Other]\r\no=1\r\n[S]\r\nk=v\r\n");
    EXPECT_TRUE(Leftovers(scratch / "config", "Pellora.ini").empty());
}

// The object is destroyed without UpdateFile, and the destructor saves the pending change.
TEST(ProfileStorage, ReleaseWritesWhatIsPending) {
    ScratchFolder scratch;
    { ProfileFile(scratch / "t.ini").WriteString("S", "k", "v"); }
    EXPECT_EQ(ReadBytes(scratch / "t.ini"), "[S]\r\nk=v\r\n");
}

// DiscardChanges drops only the changes made since the last save: the saved "1" remains, and the
// destructor then has nothing to write.
TEST(ProfileStorage, DiscardedChangesAreNeitherReadNorWritten) {
    ScratchFolder scratch;
    const std::string path = scratch / "t.ini";
    WriteBytes(path, "[S]\r\nk=0\r\n");
    {
        ProfileFile file(path);
        file.WriteString("S", "k", "1");
        file.UpdateFile();
        file.WriteString("S", "k", "2");
        file.WriteString("T", "t", "3");
        file.DiscardChanges();
        EXPECT_EQ(file.ReadString("S", "k", ""), "1");
        EXPECT_EQ(file.ReadString("T", "t", "none"), "none");
    }
    EXPECT_EQ(ReadBytes(path), "[S]\r\nk=1\r\n");
}

// Both objects load the same bytes; when the first saves after the second, it applies only its own
// changes on top of the current file, so B and C survive.
TEST(ProfileStorage, KeepsWhatAnotherWriterSavedSinceLoading) {
    ScratchFolder scratch;
    const std::string path = scratch / "t.ini";
    WriteBytes(path, "[A]\r\na=0\r\n[B]\r\nb=0\r\n");
    ProfileFile first(path);
    ProfileFile second(path);
    first.WriteString("A", "a", "1");
    first.WriteString("A", "new", "x");
    second.WriteString("B", "b", "2");
    second.WriteString("C", "c", "3");
    second.UpdateFile();
    first.UpdateFile();
    EXPECT_EQ(ReadBytes(path), "[A]\r\na=1\r\nnew=x\r\n[B]\r\nb=2\r\n[C]\r\nc=3\r\n");
    // The save reloads the object's image, so it now sees the other writer's section C.
    EXPECT_EQ(first.ReadString("C", "c", ""), "3") << "the flush reloads the image";
}

// A CR or LF in a section, key or value throws before anything is stored, so the save has nothing
// to write and creates no file.
TEST(ProfileStorage, RefusesLineBreaksThatWouldAddLines) {
    ScratchFolder scratch;
    const std::string path = scratch / "t.ini";
    ProfileFile file(path);
    for (const auto& [section, key, value] :
         {std::tuple{"S", "k", "1\r\n[Other]\r\nk=2"}, {"S", "a\nb", "1"}, {"S\r", "k", "1"}})
        EXPECT_THROW(file.WriteString(section, key, value), ProfileFileError);
    file.UpdateFile();
    EXPECT_FALSE(fs::exists(path));
}

// A save that the system refuses: the error names the file, and the folder is as it was.
struct RefusalCase {
    const char* name;
    bool unprivileged; // root ignores permissions, so it runs as another user
    // Builds the faulty layout inside the scratch folder before the child runs.
    std::function<void(const ScratchFolder&)> prepare;
    std::string reason;  // part of the message
    // "default" where the file cannot be read at all, "1" where the original content still loads.
    const char* readsAs; // what the refused file reads as
};

// Starting content, compared afterwards to show that a refused save changed nothing.
const std::string Original = "[Keep]\r\nk=1\r\n";

// The configuration folder holding the file, both the test user's, with these modes.
std::function<void(const ScratchFolder&)> OwnedConfig(mode_t folderMode, mode_t fileMode) {
    // Ownership goes to the test user first, so the modes set next hold for the user the child
    // runs as.
    return [=](const ScratchFolder& s) {
        fs::create_directory(s / "config");
        WriteBytes(s / "config/Pellora.ini", Original);
        GiveToTestUser(s / "config/Pellora.ini");
        GiveToTestUser(s / "config");
        chmod((s / "config/Pellora.ini").c_str(), fileMode);
        chmod((s / "config").c_str(), folderMode);
    };
}

// Each reason is part of the message: a system error text such as "Permission denied", or "cannot
// be read" where loading failed.
std::vector<RefusalCase> RefusalCases() {
    return {
        {"FolderIsAFile", false,
         [](const ScratchFolder& s) { WriteBytes(s / "config", "not a folder"); },
         "Not a directory", "default"},
        {"FileIsAFolder", false,
         [](const ScratchFolder& s) { fs::create_directories(s / "config/Pellora.ini"); },
         "cannot be read", "default"},
        {"FileIsAPipe", false,
         [](const ScratchFolder& s) {
             fs::create_directory(s / "config");
             mkfifo((s / "config/Pellora.ini").c_str(), 0600);
         },
         "cannot be read", "default"},
        {"FolderCannotBeCreated", true,
         [](const ScratchFolder& s) { chmod(s.Path().c_str(), 0500); }, "Permission denied",
         "default"},
        {"ReadOnlyFolder", true, OwnedConfig(0500, 0600), "Permission denied", "1"},
        {"ReadOnlyFile", true, OwnedConfig(0700, 0444), "Permission denied", "1"},
        {"UnreadableFile", true, OwnedConfig(0700, 0200), "cannot be read", "default"},
    };
}

class ProfileRefusals : public testing::TestWithParam<RefusalCase> {};

// The child returns 0 only when the save is refused with the path and the reason in the message;
// the other codes tell which step went wrong.
TEST_P(ProfileRefusals, ErrorNamesTheFileAndNothingChanges) {
    const RefusalCase& c = GetParam();
    ScratchFolder scratch;
    GiveToTestUser(scratch.Path());
    c.prepare(scratch);
    const std::string path = scratch / "config/Pellora.ini";
    // Taken before the child runs, as nothing when there is no file, so "unchanged" also covers a
    // file that never existed.
    const auto before = ReadBytes(path);
    // Only a real folder can be listed; in FolderIsAFile the path "config" is a file.
    const auto namesBefore = fs::exists(scratch / "config") && fs::is_directory(scratch / "config")
                                 ? Leftovers(scratch / "config", "Pellora.ini")
                                 : std::vector<std::string>();
    // Runs in a child so the unprivileged cases can act as another user, which a root test process
    // cannot.
    int result = RunInChild(
        [&] {
            ProfileFile file(path);
            if (file.ReadString("Keep", "k", "default") != c.readsAs)
                return 3;
            file.WriteString("New", "n", "1");
            try {
                file.UpdateFile();
            } catch (const ProfileFileError& error) {
                std::string message = error.what();
                bool named = message.find(path) != std::string::npos &&
                             message.find(c.reason) != std::string::npos;
                if (!named)
                    fprintf(stderr, "message: %s\n", error.what());
                return named ? 0 : 2;
            }
            return 1;
        },
        c.unprivileged);
    EXPECT_EQ(result, 0) << "0 refused and named, 1 written, 2 other message, 3 read wrong";
    EXPECT_EQ(ReadBytes(path), before);
    if (fs::is_directory(scratch / "config")) {
        EXPECT_EQ(Leftovers(scratch / "config", "Pellora.ini"), namesBefore);
    }
}

INSTANTIATE_TEST_SUITE_P(ProfileStorage, ProfileRefusals, testing::ValuesIn(RefusalCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Each case plants something at the lock path that is not a plain file owned by the user; the save
// must refuse and name the lock file, the link's target "victim" must stay as it was, and "made"
// must never be created.
TEST(ProfileStorage, RefusesALockFileThatSomeoneElseCouldHavePlanted) {
    const struct {
        const char* what;
        void (*plant)(const ScratchFolder& s);
        bool needsRoot = false;
    } cases[] = {
        {"link to another file",
         [](const ScratchFolder& s) {
             fs::create_symlink(s / "victim", s / "config/.Pellora.ini.lock");
         }},
        {"dangling link",
         [](const ScratchFolder& s) {
             fs::create_symlink(s / "made", s / "config/.Pellora.ini.lock");
         }},
        {"fifo",
         [](const ScratchFolder& s) { mkfifo((s / "config/.Pellora.ini.lock").c_str(), 0600); }},
        {"folder",
         [](const ScratchFolder& s) { fs::create_directory(s / "config/.Pellora.ini.lock"); }},
        {"file of another user",
         [](const ScratchFolder& s) {
             WriteBytes(s / "config/.Pellora.ini.lock", "");
             GiveToTestUser(s / "config/.Pellora.ini.lock");
         },
         true},
    };
    std::string notChecked;
    for (const auto& c : cases) {
        // Cases that need root are listed and skipped so that the rest still run.
        if (c.needsRoot && geteuid() != 0) { // only root can give a file away
            notChecked += std::string(" ") + c.what;
            continue;
        }
        ScratchFolder scratch;
        fs::create_directory(scratch / "config");
        const std::string path = scratch / "config/Pellora.ini";
        WriteBytes(path, Original);
        WriteBytes(scratch / "victim", "victim");
        c.plant(scratch);
        ProfileFile file(path);
        file.WriteString("New", "n", "1");
        try {
            file.UpdateFile();
            ADD_FAILURE() << c.what << ": the save went through";
        } catch (const ProfileFileError& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find(path), std::string::npos) << message;
            EXPECT_NE(message.find("lock file"), std::string::npos) << message;
        }
        EXPECT_EQ(ReadBytes(path), Original) << c.what;
        EXPECT_EQ(ReadBytes(scratch / "victim"), "victim") << c.what;
        EXPECT_FALSE(fs::exists(scratch / "made")) << c.what;
    }
    // The skip comes after the loop, so every case that could run has been checked.
    if (!notChecked.empty())
        GTEST_SKIP() << "not checked without root:" << notChecked;
}

// With the size limit at 16 bytes and SIGXFSZ ignored, the temporary file's write fails with an
// error instead of a signal. After the limit is lifted, the same object must save its
// still-pending change, and no temporary file may remain.
TEST(ProfileStorage, WriteFailingHalfwayLeavesNoTemporaryAndRetrySucceeds) {
    ScratchFolder scratch;
    const std::string path = scratch / "t.ini";
    WriteBytes(path, Original);
    int result = RunInChild([&] {
        // The file-size limit makes the write of the temporary file fail partway.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{16, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &limit);
        ProfileFile file(path);
        file.WriteString("Big", "k", std::string(100, 'x'));
        try {
            file.UpdateFile();
        } catch (const ProfileFileError&) {
            // Only the soft limit is raised again; the hard limit was left unlimited.
            limit.rlim_cur = RLIM_INFINITY;
            setrlimit(RLIMIT_FSIZE, &limit);
            file.UpdateFile();
            return 0;
        }
        return 1;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ReadBytes(path), Original + "[Big]\r\nk=" + std::string(100, 'x') + "\r\n");
    EXPECT_TRUE(Leftovers(scratch.Path(), "t.ini").empty());
}

// An empty path gives defaults on reads and accepts writes in memory, but the save throws because
// there is no file to write.
TEST(ProfileStorage, NoPathReadsDefaultsAndRefusesWrites) {
    ProfileFile file("");
    EXPECT_EQ(file.ReadInteger("S", "k", 7), 7);
    file.WriteString("S", "k", "1");
    EXPECT_THROW(file.UpdateFile(), ProfileFileError);
}

} // namespace

} // namespace pellora
