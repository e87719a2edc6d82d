// SPDX-License-Identifier: GPL-3.0-or-later
#include "access/pending_step_record.h"

#include "settings/config_path.h"
#include "settings/small_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

namespace pellora {

namespace {

using namespace std::chrono_literals;
using WallClock = std::chrono::system_clock;
using SteadyClock = HeldSwitch::Clock;

const char* const Header = "pellora-steps 1";
// An owner holds a few switches; this is far more than any holds, and bounds the read.
constexpr size_t MostSteps = 256;
// A serial number is at most 126 bytes, twice that in hexadecimal.
constexpr size_t LongestLine = 300;
// The read is bounded at 256 lines of 300 bytes, 76800 bytes in all.
constexpr size_t LongestFile = MostSteps * LongestLine;
// Clocks read a moment apart, and a step set just before its switching.
constexpr auto DueSlack = 1min;

// Two lowercase digits per byte, high half first, so byte 0x4a becomes "4a". A serial number with
// spaces or any other byte thus stays one field of a line.
std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char byte : bytes) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0xf];
    }
    return hex;
}

// Only the lowercase digits that Hex writes are accepted. Empty or odd-length text is refused, so
// no empty serial number is read back.
std::optional<std::string> FromHex(const std::string& hex) {
    const auto value = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    if (hex.empty() || hex.size() % 2 != 0)
        return std::nullopt;
    std::string bytes;
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = value(hex[i]);
        const int low = value(hex[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes += static_cast<char>(high * 16 + low);
    }
    return bytes;
}

// "<serial number in hexadecimal> on|off <due in milliseconds since 1970>"
bool ParseLine(const std::string& line, WallClock::time_point now, std::string& serialNumber,
               HeldSwitch::PendingStep& step) {
    std::istringstream fields(line);
    std::string hex, state, dueText, rest;
    if (line.size() > LongestLine || !(fields >> hex >> state >> dueText) || (fields >> rest))
        return false;
    const std::optional<std::string> serial = FromHex(hex);
    // Digits only, and at most 15 of them, so no sign gets through and std::stoll cannot overflow.
    if (!serial || (state != "on" && state != "off") ||
        dueText.find_first_not_of("0123456789") != std::string::npos || dueText.size() > 15)
        return false;
    const WallClock::time_point due{std::chrono::milliseconds(std::stoll(dueText))};
    // A due time further ahead than the longest timed action plus slack is refused. A due time in
    // the past is kept and becomes a steady time already passed.
    if (due > now + LongestTimedActionTime + DueSlack)
        return false;
    serialNumber = *serial;
    step.On = state == "on";
    // The distance from the wall clock's now is carried over to this run's steady clock: a step
    // due 30 s ahead becomes steady now plus 30 s.
    step.Due = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(due - now);
    return true;
}

} // namespace

PendingStepRecord::PendingStepRecord(std::string folder, const std::string& program)
    : Folder(std::move(folder)), FileName(program + ".steps") {
    if (!Folder.empty())
        FilePath = Folder + "/" + FileName;
}

PendingStepRecord PendingStepRecord::OfProgram(const std::string& program) {
    const std::string runtime = RuntimeFolder();
    return PendingStepRecord(runtime.empty() ? runtime : runtime + "/pellora", program);
}

std::map<std::string, PendingStepRecord::Step> PendingStepRecord::Take(std::string& problem) {
    problem.clear();
    std::map<std::string, Step> steps;
    if (FilePath.empty())
        return steps;
    const SmallFile file = ReadSmallFile(FilePath, LongestFile, false);
    // A missing file only means the last run left no steps, so it is not a problem.
    if (file.OpenError == ENOENT)
        return steps;
    if (!file.Error.empty()) {
        problem = FilePath + ": " + file.Error;
        return steps;
    }
    std::istringstream lines(file.Bytes);
    std::string line;
    if (!std::getline(lines, line) || line != Header) {
        problem = FilePath + ": not a record of pending steps";
    } else {
        const WallClock::time_point now = WallClock::now();
        int number = 1;
        while (std::getline(lines, line)) {
            ++number;
            std::string serialNumber;
            Step step;
            // Lines beyond MostSteps are skipped as well. A serial number that repeats keeps the
            // step of its last line.
            if (steps.size() < MostSteps && ParseLine(line, now, serialNumber, step))
                steps[serialNumber] = step;
            else
                problem += (problem.empty() ? FilePath + ": line " : ", ") + std::to_string(number);
        }
        if (!problem.empty())
            problem += " skipped";
    }
    // Steps not resumed now would be commands from the past at the next start.
    if (unlink(FilePath.c_str()) != 0 && errno != ENOENT && problem.empty())
        problem = FilePath + ": " + std::strerror(errno);
    // The in-memory record starts empty, like the removed file, so the next Set writes only steps
    // set from now on.
    Steps.clear();
    return steps;
}

std::string PendingStepRecord::Set(const std::string& serialNumber,
                                   const std::optional<Step>& step) {
    if (FilePath.empty())
        return "no runtime folder ($XDG_RUNTIME_DIR) to keep it in";
    // A full record still takes a step for a switch already in it, since that replaces a step
    // rather than adding one.
    if (step && Steps.size() >= MostSteps && Steps.count(serialNumber) == 0)
        return "more than " + std::to_string(MostSteps) + " steps pending";
    if (step)
        Steps[serialNumber] = {step->On,
                               WallClock::now() + std::chrono::duration_cast<WallClock::duration>(
                                                      step->Due - SteadyClock::now())};
    else if (Steps.erase(serialNumber) == 0)
        return std::string();
    // With no step left, the file is removed rather than written with only its header.
    if (Steps.empty())
        return unlink(FilePath.c_str()) == 0 || errno == ENOENT
                   ? std::string()
                   : FilePath + ": " + std::strerror(errno);
    std::string bytes = std::string(Header) + "\n";
    for (const auto& [serial, each] : Steps)
        bytes += Hex(serial) + (each.On ? " on " : " off ") +
                 std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    each.Due.time_since_epoch())
                                    .count()) +
                 "\n";
    // The folder is created readable by this user alone; an existing one is used as it is.
    if (mkdir(Folder.c_str(), 0700) != 0 && errno != EEXIST)
        return Folder + ": " + std::strerror(errno);
    // ReplaceFileDurably's nonzero result is an errno value, which strerror turns into the text
    // returned.
    if (const int error =
            ReplaceFileDurably(Folder, "." + FileName + ".tmp", FilePath, bytes, std::nullopt))
        return FilePath + ": " + std::strerror(error);
    return std::string();
}

} // namespace pellora
