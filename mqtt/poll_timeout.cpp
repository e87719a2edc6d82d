// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/poll_timeout.h"

#include <algorithm>
#include <climits>

namespace pellora {

int PollTimeout(LoopClock::time_point now,
                std::initializer_list<std::optional<LoopClock::time_point>> deadlines) {
    std::optional<LoopClock::time_point> soonest;
    for (const auto& deadline : deadlines)
        if (deadline && (!soonest || *deadline < *soonest))
            soonest = deadline;
    if (!soonest)
        return -1;
    // Rounded down, the loop would wake just before its deadline and find nothing due.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*soonest - now).count();
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left, 0, INT_MAX));
}

std::optional<LoopClock::time_point> DeadlineIn(int milliseconds, LoopClock::time_point now) {
    if (milliseconds < 0)
        return std::nullopt;
    return now + std::chrono::milliseconds(milliseconds);
}

} // namespace pellora
