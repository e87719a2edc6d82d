// SPDX-License-Identifier: GPL-3.0-or-later
// Profile files written by several processes at once, and by processes killed mid-save.
#include "settings/profile_file.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace pellora {

namespace {

// Each child loads, changes only its own section and saves, 100 times; every save must keep what
// the other child has saved in the meantime, or keys go missing from the final file.
TEST(ProfileProcesses, TwoWritersOfTheirOwnSectionsLoseNothing) {
    constexpr int Saves = 100;
    ScratchFolder scratch;
    const std::string path = scratch / "Pellora.ini";
    // Start gate: the children block on the read end until the parent closes the write end.
    int startSignal[2];
    ASSERT_EQ(pipe(startSignal), 0);

    auto writer = [&](const std::string& section) {
        pid_t child = fork();
        if (child == 0) {
            // The child closes its copy of the write end; otherwise its own copy would keep the
            // gate from ever reaching end of file.
            close(startSignal[1]);
            char go;
            // End of file (0) is the start signal; an actual byte was never sent, so the child
            // exits with 2.
            if (read(startSignal[0], &go, 1) != 0)
                _exit(2);
            try {
                // A fresh store each time, as each program run has.
                for (int i = 1; i <= Saves; ++i) {
                    ProfileFile file(path);
                    file.WriteInteger(section, "k" + std::to_string(i), i);
                    file.WriteInteger(section, "count", i);
                    file.UpdateFile();
                }
            } catch (...) {
                // _exit skips the destructors and exit handlers that the forked copy inherits; the
                // status reports failure to the parent.
                _exit(1);
            }
            _exit(0);
        }
        return child;
    };
    pid_t first = writer("Main");
    pid_t second = writer("Serializer");
    close(startSignal[0]);
    // Once no process holds a write end, both blocked reads return 0 and the children start
    // together.
    close(startSignal[1]); // both start together
    for (pid_t child : {first, second}) {
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    ProfileFile result(path);
    for (const char* section : {"Main", "Serializer"}) {
        EXPECT_EQ(result.ReadInteger(section, "count", 0), Saves) << section;
        int lost = 0;
        for (int i = 1; i <= Saves; ++i)
            lost += result.ReadInteger(section, "k" + std::to_string(i), 0) != i;
        EXPECT_EQ(lost, 0) << section;
    }
}

constexpr int CrashKeys = 200;

// The exact bytes of a complete save of a generation, e.g. 2 gives "[Crash]\r\nk1=2\r\n" through
// "k200=2\r\n", then "end=2\r\n"; a torn save would mix generations.
std::string CrashFile(int generation) {
    std::string bytes = "[Crash]\r\n";
    for (int k = 1; k <= CrashKeys; ++k)
        bytes += "k" + std::to_string(k) + "=" + std::to_string(generation) + "\r\n";
    return bytes + "end=" + std::to_string(generation) + "\r\n";
}

// Reads "end" (0 when missing), adds one, and rewrites all 200 keys and "end" with the new
// generation.
void SaveNextGeneration(const std::string& path) {
    ProfileFile file(path);
    int generation = file.ReadInteger("Crash", "end", 0) + 1;
    for (int k = 1; k <= CrashKeys; ++k)
        file.WriteInteger("Crash", "k" + std::to_string(k), generation);
    file.WriteInteger("Crash", "end", generation);
    file.UpdateFile();
}

// After each kill, the file must equal one complete generation, no older than the one seen before.
TEST(ProfileProcesses, SaveKilledAtAnyMomentLeavesTheOldOrTheNewFile) {
    constexpr int Kills = 40;
    ScratchFolder scratch;
    const std::string path = scratch / "Pellora.ini";
    // The kills spread over about three saves, however fast this machine saves.
    std::chrono::microseconds saveTime{0};
    for (int save = 0; save < 3; ++save) {
        auto begin = std::chrono::steady_clock::now();
        SaveNextGeneration(path);
        saveTime = std::max(saveTime, std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now() - begin));
    }
    // A fixed seed gives the same sequence of delays on every run.
    std::mt19937 random(20261214);
    // The +1 keeps the range from collapsing to zero when a save is timed at 0 microseconds.
    long delayRange = 3 * saveTime.count() + 1;
    int generation = 3;
    for (int kill = 0; kill < Kills; ++kill) {
        int started[2];
        ASSERT_EQ(pipe(started), 0);
        pid_t child = fork();
        if (child == 0) {
            try {
                // The byte is sent only after the fork, so the delay counts from the child running
                // rather than from fork.
                if (write(started[1], "s", 1) != 1)
                    _exit(2);
                for (;;)
                    SaveNextGeneration(path);
            } catch (...) {
                _exit(1);
            }
        }
        char byte;
        ASSERT_EQ(read(started[0], &byte, 1), 1);
        close(started[0]);
        close(started[1]);
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<long>(0, delayRange)(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        // A child that ended by itself instead of being killed threw or failed a write of the
        // start byte.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child failed on its own";

        auto bytes = ReadBytes(path);
        ASSERT_TRUE(bytes) << "the saved file vanished";
        int found = ProfileFile(path).ReadInteger("Crash", "end", -1);
        ASSERT_GE(found, generation) << "an older file came back";
        ASSERT_EQ(*bytes, CrashFile(found)) << "after kill " << kill;
        // Saves slower than measured (a loaded machine) widen the spread, up to a second.
        if (found == generation)
            delayRange = std::min(2 * delayRange, 1'000'000L);
        // A file of a newer generation than before shows that some saves completed before the
        // kill.
        generation = found;
    }
    EXPECT_GT(generation, 3) << "no killed save ever completed";

    // The next save clears what the killed ones left behind.
    ProfileFile(path).WriteString("Crash", "end", "0");
    // After one save that completes, only the profile file and its lock file may remain; temporary
    // files from killed saves must be gone.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.Path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".Pellora.ini.lock", "Pellora.ini"}));
}

} // namespace

} // namespace pellora
