// SPDX-License-Identifier: GPL-3.0-or-later
// The steps of timed actions that an owner still owes, kept in its runtime folder so that the
// next run finishes what a killed run left: <runtime folder>/pellora/<program>.steps. A switch
// is named by its serial number and a step by the state it sets and its wall-clock due time,
// since the steady clock starts anew with the machine.
//
// The file is replaced whole and durably (settings/small_file.h) each time a step is set or
// cleared, which the owner core does before the switching that starts a wait. It is read once
// when the owner starts, within a bound, line by line: a line that does not read is skipped
// and told, and so is a due time further ahead than any timed action lasts.
#pragma once

#include "access/held_switch.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace pellora {

class PendingStepRecord {
public:
    using Step = HeldSwitch::PendingStep;

    // The record of program in folder; an empty folder keeps nothing.
    PendingStepRecord(std::string folder, const std::string& program);
    // The record of program in RuntimeFolder()/pellora.
    static PendingStepRecord OfProgram(const std::string& program);

    // The file's path; empty when nothing is kept.
    const std::string& Path() const { return FilePath; }

    // What the last run left, each due time on this run's steady clock, and the file removed:
    // the owner resumes the steps of the switches it holds (HeldSwitch::ResumeStep), which
    // sets them again, and the others, out of reach, are not carried out later. Why the file
    // or some of its lines could not be read goes into problem (empty when none).
    std::map<std::string, Step> Take(std::string& problem);

    // One switch's step, or none: the file holds it when this returns. Why it could not be
    // written; empty when it was.
    std::string Set(const std::string& serialNumber, const std::optional<Step>& step);

private:
    // A step as the file keeps it.
    struct WallStep {
        bool On = false;
        std::chrono::system_clock::time_point Due;
    };

    std::string Folder;
    std::string FilePath;
    std::string FileName;
    std::map<std::string, WallStep> Steps;
};

} // namespace pellora
