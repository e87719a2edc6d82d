// SPDX-License-Identifier: GPL-3.0-or-later
#include "access/paced_switching.h"

#include <algorithm>

namespace pellora {

PacedSwitching::Clock::time_point PacedSwitching::IntervalEnd() const {
    // Before any switching the interval end is the earliest time point, so every `now` is at or
    // past it and a program's first command is always carried out at once.
    return LastSwitching ? *LastSwitching + Interval : Clock::time_point::min();
}

std::optional<PacedSwitching::Decision>
PacedSwitching::Command(SwitchCommand command,
                        const std::function<std::optional<bool>()>& currentState,
                        Clock::time_point now) {
    bool target = command == SwitchCommand::On;
    if (command == SwitchCommand::Toggle) {
        // A waiting command's target is turned over rather than the switch's state, so two toggles
        // within one interval cancel out: with the switch on, the first waits to set off and the
        // second waits to set on.
        const std::optional<bool> from = Waiting ? Waiting : currentState();
        if (!from)
            return std::nullopt;
        target = !*from;
    }
    if (now >= IntervalEnd()) {
        Waiting.reset();
        return Decision{true, target};
    }
    // A later command overwrites the one waiting, so only the latest is carried out.
    Waiting = target;
    return Decision{false, target};
}

void PacedSwitching::Switched(Clock::time_point now) {
    LastSwitching = now;
    Waiting.reset();
}

std::optional<bool> PacedSwitching::Due(Clock::time_point now) {
    if (!Waiting || now < IntervalEnd())
        return std::nullopt;
    const std::optional<bool> target = Waiting;
    Waiting.reset();
    return target;
}

std::optional<PacedSwitching::Clock::time_point> PacedSwitching::Deadline() const {
    if (!Waiting)
        return std::nullopt;
    return IntervalEnd();
}

bool PacedSwitching::Drop() {
    const bool dropped = Waiting.has_value();
    Waiting.reset();
    return dropped;
}

int MillisecondsUntil(PacedSwitching::Clock::time_point deadline,
                      PacedSwitching::Clock::time_point now) {
    // Rounding up keeps a poll from waking just before the deadline: 0.2 ms left gives 1. A passed
    // deadline gives a negative count, which is clamped to 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

} // namespace pellora
