// SPDX-License-Identifier: GPL-3.0-or-later
// The poll loop's one fold of deadlines: each part of the program says when it next has work,
// and the loop sleeps until the soonest.
#pragma once

#include <chrono>
#include <initializer_list>
#include <optional>

namespace pellora {

using LoopClock = std::chrono::steady_clock;

// poll()'s timeout in milliseconds until the soonest deadline, rounded up, 0 once one passed;
// -1 (none) without any.
int PollTimeout(LoopClock::time_point now,
                std::initializer_list<std::optional<LoopClock::time_point>> deadlines);

// A part that counts in milliseconds (-1 for none) as a deadline.
std::optional<LoopClock::time_point> DeadlineIn(int milliseconds, LoopClock::time_point now);

} // namespace pellora
