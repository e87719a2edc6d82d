// SPDX-License-Identifier: GPL-3.0-or-later
// The record of pending steps as an owner's next run finds it: what was set is taken back with
// its due time, what was cleared is gone, and a damaged or hostile file loses only what does
// not read.
#include "access/pending_step_record.h"

#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace pellora {

namespace {

using namespace std::chrono_literals;
using Clock = HeldSwitch::Clock;
using Step = HeldSwitch::PendingStep;

// Each test gets its own scratch folder, and the record lives in a "pellora" folder inside it.
// Record() builds a new PendingStepRecord for owner "owner" on each call, so a second call plays
// the owner's next run and knows nothing that the writing instance held in memory.
class PendingStepRecordTest : public ::testing::Test {
protected:
    ScratchFolder Scratch;
    // Folder is not created here. The first test shows Set making it, and the other tests create
    // it themselves with mkdir.
    std::string Folder = Scratch / "pellora";

    PendingStepRecord Record() { return PendingStepRecord(Folder, "owner"); }
    // This is the path the tests expect the record to use: the owner's name with ".steps", inside
    // Folder. The tests write, link and read it directly to play a run that left it behind.
    std::string FilePath() { return Folder + "/owner.steps"; }

    // On return, problem holds the report for the file, with the file path at its front, or is
    // empty when there was nothing to report.
    std::map<std::string, Step> Taken(std::string& problem) { return Record().Take(problem); }
};

// Due times come back on the steady clock of the reading run, within the moment between the
// clock readings.
void ExpectDueNear(const Step& step, Clock::time_point due) {
    // The damaged-file cases write the due time as system-clock milliseconds. Take gives it back
    // on the steady clock, so a round trip may move it by the time between the two clock readings;
    // one second is the allowance.
    EXPECT_LT(std::chrono::abs(step.Due - due), 1s);
}

TEST_F(PendingStepRecordTest, TheNextRunTakesWhatIsSetAndNotCleared) {
    PendingStepRecord record = Record();
    const Clock::time_point start = Clock::now();
    // The length 7 is given because the embedded NUL would otherwise end the string after "K". The
    // key also carries a slash, a newline and a high byte, which the line-based file must keep
    // intact.
    const std::string odd("K\0V/\n \xff", 7); // a serial number is a device's bytes
    ASSERT_EQ(record.Set("KV000001", Step{true, start + 5s}), "");
    // A step due two hours in the past is still given back, not dropped.
    ASSERT_EQ(record.Set(odd, Step{false, start - 2h}), "");
    ASSERT_EQ(record.Set("KV000003", Step{true, start + 1s}), "");
    // Clearing after setting removes KV000003, so only two steps come back.
    ASSERT_EQ(record.Set("KV000003", std::nullopt), "");
    EXPECT_EQ(record.Set("KV000009", std::nullopt), "") << "clearing what is not set";

    std::string problem;
    const std::map<std::string, Step> steps = Taken(problem);
    EXPECT_EQ(problem, "");
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_TRUE(steps.at("KV000001").On);
    ExpectDueNear(steps.at("KV000001"), start + 5s);
    EXPECT_FALSE(steps.at(odd).On);
    ExpectDueNear(steps.at(odd), start - 2h);
    // Take removes the file, so a later run cannot carry out the same steps twice, and the next
    // Taken finds nothing.
    EXPECT_FALSE(ReadBytes(FilePath())) << "taken, the file is gone";
    EXPECT_TRUE(Taken(problem).empty());

    // All cleared: no file is left behind.
    PendingStepRecord next = Record();
    ASSERT_EQ(next.Set("KV000001", Step{true, start + 5s}), "");
    ASSERT_EQ(next.Set("KV000001", std::nullopt), "");
    // Setting and then clearing the only step removes the file instead of leaving a header with no
    // steps under it.
    EXPECT_FALSE(ReadBytes(FilePath()));
    struct stat status {};
    ASSERT_EQ(stat(Folder.c_str(), &status), 0);
    // Set created the folder itself, with access for the owner only.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
}

TEST_F(PendingStepRecordTest, ADamagedFileLosesOnlyTheLinesThatDoNotRead) {
    // This builds a due time the way the file holds it: milliseconds since the system clock's
    // epoch, moved by from.
    const auto dueIn = [](std::chrono::milliseconds from) {
        return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  (std::chrono::system_clock::now() + from).time_since_epoch())
                                  .count());
    };
    // The other cases show the limits. A step due 25 h ahead is skipped, so one day is the
    // furthest a step may lie. A last line with no newline is skipped, and twenty digits, beyond
    // any 64-bit count, are skipped as well.
    const struct {
        std::string name;
        std::string bytes;
        size_t steps;
        std::string problem; // after the path
    } cases[] = {
        {"good", "pellora-steps 1\n4b56 on " + dueIn(5s) + "\n", 1, ""},
        {"another kind of file", "[Switch KV000001]\n4b56 on " + dueIn(5s) + "\n", 0,
         ": not a record of pending steps"},
        {"empty", "", 0, ": not a record of pending steps"},
        {"lines that do not read",
         "pellora-steps 1\n4b56 on " + dueIn(5s) +
             "\n4b5 on 1\n4b57 maybe 1\n4B58 on 1\n"
             "4b59 off -1\n4b60 off 1 2\n\n4b61 off " +
             dueIn(1s) + "\n",
         2, ": line 3, 4, 5, 6, 7, 8 skipped"},
        {"due further ahead than a day", "pellora-steps 1\n4b56 on " + dueIn(25h) + "\n", 0,
         ": line 2 skipped"},
        {"cut off", "pellora-steps 1\n4b56 on " + dueIn(5s) + "\n4b57 o", 1, ": line 3 skipped"},
        {"a number too long", "pellora-steps 1\n4b56 on 99999999999999999999\n", 0,
         ": line 2 skipped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // mkdir creates the folder before the first write. In later rounds the folder is already
        // there, and the failing call is ignored.
        mkdir(Folder.c_str(), 0700);
        WriteBytes(FilePath(), c.bytes);
        std::string problem;
        EXPECT_EQ(Taken(problem).size(), c.steps);
        EXPECT_EQ(problem, c.problem.empty() ? "" : FilePath() + c.problem);
        // Take removes the file even when it has the wrong header or no readable step.
        EXPECT_FALSE(ReadBytes(FilePath())) << "nothing from the past at the next start";
    }
}

TEST_F(PendingStepRecordTest, WhatIsNoRecordIsNotReadAndWhatCannotBeWrittenIsTold) {
    mkdir(Folder.c_str(), 0700);
    std::string problem;
    // Opening a FIFO for reading waits for a writer. Take must report it as not a regular file and
    // return at once.
    ASSERT_EQ(mkfifo(FilePath().c_str(), 0600), 0);
    EXPECT_TRUE(Taken(problem).empty()) << "a FIFO does not stall the start";
    EXPECT_EQ(problem, FilePath() + ": not a regular file");
    unlink(FilePath().c_str());
    WriteBytes(Scratch / "large", "pellora-steps 1\n" + std::string(100000, 'a'));
    // The link points to a file that is a record in every way except its size. Take refuses the
    // link without reading through it.
    ASSERT_EQ(symlink((Scratch / "large").c_str(), FilePath().c_str()), 0);
    EXPECT_TRUE(Taken(problem).empty());
    EXPECT_NE(problem, "") << "a link is not followed";
    unlink(FilePath().c_str());
    // Once the same file is moved onto the path itself, it is refused only for being over the
    // 76800-byte limit.
    ASSERT_EQ(rename((Scratch / "large").c_str(), FilePath().c_str()), 0);
    EXPECT_TRUE(Taken(problem).empty());
    EXPECT_EQ(problem, FilePath() + ": longer than 76800 bytes");

    // An empty folder stands for an unset $XDG_RUNTIME_DIR. Set answers with this text and writes
    // nothing.
    EXPECT_EQ(PendingStepRecord("", "owner").Set("KV000001", Step{true, Clock::now()}),
              "no runtime folder ($XDG_RUNTIME_DIR) to keep it in");
    // Root ignores permission bits, so the write failure can only be produced by a run that is not
    // root.
    if (geteuid() != 0) { // root writes anywhere
        // A folder at mode 0500 makes the write fail, and the answer starts with the file path.
        // The mode is restored afterwards.
        chmod(Folder.c_str(), 0500);
        EXPECT_NE(Record().Set("KV000001", Step{true, Clock::now()}).find(FilePath() + ": "),
                  std::string::npos);
        chmod(Folder.c_str(), 0700);
    }
}

} // namespace

} // namespace pellora
