// SPDX-License-Identifier: GPL-3.0-or-later
// The shared test helpers: what each promises the tests that use it.
#include "tests/support/program_runner.h"
#include "tests/support/refused_save.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace pellora {

namespace fs = std::filesystem;

namespace {

// Removes, even for a user who must first give folders their permissions back.
TEST(ScratchFolderTest, RemovesWhatTheTestLeft) {
    const int code = RunInChild(
        [] {
            std::string path;
            {
                ScratchFolder scratch;
                path = scratch.Path();
                fs::create_directories(scratch / "locked/inner");
                std::ofstream(scratch / "locked/inner/file") << "x";
                fs::permissions(scratch / "locked/inner", fs::perms::none);
                fs::permissions(scratch / "locked", fs::perms::owner_read);
                fs::permissions(scratch.Path(), fs::perms::owner_read);
            }
            return fs::exists(path) ? 1 : 0;
        },
        true);
    EXPECT_EQ(code, 0);
}

TEST(ScratchFolderTest, LeavesWhatALinkInItLeadsTo) {
    ScratchFolder outside;
    fs::create_directory(outside / "kept");
    std::ofstream(outside / "kept/file") << "kept";
    const fs::perms mode = fs::perms::owner_read | fs::perms::owner_exec;
    fs::permissions(outside / "kept", mode);
    {
        ScratchFolder scratch;
        EXPECT_NE(scratch.Path(), outside.Path());
        fs::create_directory_symlink(outside / "kept", scratch / "link");
    }
    EXPECT_TRUE(fs::exists(outside / "kept/file"));
    EXPECT_EQ(fs::status(outside / "kept").permissions() & fs::perms::all, mode);
}

TEST(ScratchFolderTest, WholeFilesGoInAndComeOutByteForByte) {
    ScratchFolder scratch;
    const std::string bytes("a\0\r\n\xff", 5);
    WriteBytes(scratch / "file", bytes);
    EXPECT_EQ(ReadBytes(scratch / "file"), bytes);
    WriteBytes(scratch / "file", "");
    EXPECT_EQ(ReadBytes(scratch / "file"), "");
    EXPECT_EQ(ReadBytes(scratch / "missing"), std::nullopt);
    EXPECT_EQ(ReadBytes(scratch.Path()), std::nullopt);
    EXPECT_THROW(WriteBytes(scratch / "missing/file", "x"), std::runtime_error);
}

struct ProgramCase {
    const char* Name;
    std::vector<std::string> Argv;
    std::vector<std::string> Environment;
    StandardError ErrorStream;
    int ExitCode;
    std::string Output;
    std::string Errors = {};
};

TEST(ProgramRunnerTest, RunsAProgramToItsEnd) {
    const ProgramCase cases[] = {
        {"bytes and exit code",
         {"/bin/sh", "-c", "printf 'a\\000b\\n'; exit 3"},
         {},
         StandardError::Kept,
         3,
         std::string("a\0b\n", 4)},
        {"errors kept",
         {"/bin/sh", "-c", "echo out; echo err >&2"},
         {},
         StandardError::Kept,
         0,
         "out\n"},
        {"errors merged",
         {"/bin/sh", "-c", "echo out; echo err >&2"},
         {},
         StandardError::Merged,
         0,
         "out\nerr\n"},
        {"errors apart",
         {"/bin/sh", "-c", "echo out; echo err >&2; echo more >&2"},
         {},
         StandardError::Separate,
         0,
         "out\n",
         "err\nmore\n"},
        {"environment added",
         {"/bin/sh", "-c", "printf '%s' \"$EXTRA\""},
         {"EXTRA=a b"},
         StandardError::Kept,
         0,
         "a b"},
        {"looked up in PATH", {"sh", "-c", "echo found"}, {}, StandardError::Kept, 0, "found\n"},
        {"killed",
         {"/bin/sh", "-c", "echo before; kill -9 $$"},
         {},
         StandardError::Kept,
         -1,
         "before\n"},
    };
    for (const ProgramCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const ProgramResult result = RunProgram(c.Argv, c.Environment, 60000, c.ErrorStream);
        EXPECT_EQ(result.ExitCode, c.ExitCode);
        EXPECT_EQ(result.Output, c.Output);
        EXPECT_EQ(result.Errors, c.Errors);
    }
}

// How soon after its time the program ends is measured in bench/support, not here: a time
// long enough for a loaded machine to start the shell keeps this check from failing by chance.
TEST(ProgramRunnerTest, EndsAProgramThatOutlivesItsTime) {
    const ProgramResult result =
        RunProgram({"/bin/sh", "-c", "echo started; exec sleep 60"}, {}, 2000);
    EXPECT_EQ(result.ExitCode, -1);
    EXPECT_EQ(result.Output, "started\n");
}

TEST(ProgramRunnerTest, AMissingProgramThrows) {
    EXPECT_THROW(RunProgram({"/nonexistent/program"}), std::runtime_error);
}

TEST(ProgramRunnerTest, TalksToAChildLineByLine) {
    ChildProcess child({"/bin/cat"});
    child.WriteLine("first");
    child.WriteLine("second");
    EXPECT_EQ(child.ReadLine(), "first");
    EXPECT_EQ(child.ReadLine(), "second");
    EXPECT_THROW(child.ReadLine(100), std::runtime_error);
    EXPECT_EQ(child.Finish(), "");
    EXPECT_EQ(child.ExitCode(), 0);
}

TEST(LockHolderTest, HoldsALockUntilReleasedOrItsTimeIsOver) {
    ScratchFolder scratch;
    const std::string path = scratch / "lock";
    LockHolder untilReleased(path, -1);
    ASSERT_TRUE(untilReleased.Held());
    EXPECT_FALSE(CanLock(path));
    untilReleased.Release();
    EXPECT_TRUE(CanLock(path));

    // Lets go by itself once its time is over, without Release; how soon is measured in
    // bench/support.
    LockHolder forAWhile(path, 2000);
    ASSERT_TRUE(forAWhile.Held());
    EXPECT_FALSE(CanLock(path));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!CanLock(path) && std::chrono::steady_clock::now() < deadline)
        usleep(10000);
    EXPECT_TRUE(CanLock(path));
}

TEST(LockHolderTest, SaysWhenTheChildGotNothing) {
    ScratchFolder scratch;
    EXPECT_FALSE(LockHolder(scratch / "missing/lock", -1).Held());
    EXPECT_FALSE(LockHolder([] { return false; }).Held());
    EXPECT_FALSE(LockHolder([]() -> bool { throw std::runtime_error("refused"); }).Held());
}

bool CanWrite(const std::string& path) {
    return static_cast<bool>(std::ofstream(path) << "saved");
}

TEST(RefusedSaveTest, RefusesEverySaveUntilReleased) {
    ScratchFolder scratch;
    const std::string folder = scratch / "config";
    fs::create_directory(folder);
    std::ofstream(folder + "/Pellora.ini") << "before";

    auto refused = std::make_unique<RefusedSave>(folder);
    EXPECT_FALSE(CanWrite(folder + "/Pellora.ini"));
    EXPECT_FALSE(CanWrite(folder + "/new.ini"));
    std::error_code error; // a save makes a missing folder first
    EXPECT_FALSE(fs::create_directories(folder, error));
    refused->Release();
    std::ifstream kept(folder + "/Pellora.ini");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "before");
    EXPECT_TRUE(CanWrite(folder + "/new.ini"));

    refused = std::make_unique<RefusedSave>(folder);
    EXPECT_FALSE(CanWrite(folder + "/Pellora.ini"));
    refused.reset();
    EXPECT_TRUE(CanWrite(folder + "/Pellora.ini"));
    EXPECT_FALSE(fs::exists(scratch / "config.aside"));
}

TEST(RefusedSaveTest, AMissingFolderThrows) {
    ScratchFolder scratch;
    EXPECT_THROW(RefusedSave(scratch / "missing"), std::runtime_error);
}

} // namespace

} // namespace pellora
