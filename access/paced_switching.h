// SPDX-License-Identifier: GPL-3.0-or-later
// The minimum interval between switchings of one switch, for commands from programs (the
// session-bus service, the MQTT bridge). A relay is rated for a number of operations, and
// lamps, compressors and power supplies suffer from rapid cycling: a command that comes
// within the interval waits for its end, and a later one takes its place, so the latest
// command is the one carried out. A person's click is never held back; it only starts the
// interval again.
//
// Kept where the switch is held, one per switch. It has no clock and no timer of its own: the
// caller says what time it is and wakes it at Deadline() from its own event loop.
#pragma once

#include "access/switch_settings.h"

#include <chrono>
#include <functional>
#include <optional>

namespace pellora {

enum class SwitchCommand { Off, On, Toggle };

class PacedSwitching {
public:
    using Clock = std::chrono::steady_clock;

    explicit PacedSwitching(std::chrono::milliseconds minimumInterval = DefaultMinimumInterval)
        : Interval(minimumInterval) {}

    std::chrono::milliseconds MinimumInterval() const { return Interval; }
    void SetMinimumInterval(std::chrono::milliseconds minimumInterval) {
        Interval = minimumInterval;
    }

    struct Decision {
        // Set the switch now, then call Switched; otherwise the command waits.
        bool Now = false;
        // The state the switch is set to, now or when the interval ends.
        bool Target = false;
    };

    // A command from a program. Toggle turns over the state a waiting command sets, or else
    // the switch's state, which currentState reads (nothing: the switch did not answer, and
    // the command is refused with nothing).
    std::optional<Decision> Command(SwitchCommand command,
                                    const std::function<std::optional<bool>()>& currentState,
                                    Clock::time_point now);

    // The switch was set, by a command or by a hand: the interval starts again, and a command
    // still waiting is superseded.
    void Switched(Clock::time_point now);

    // The waiting command's state once its interval has ended; it then waits no more.
    std::optional<bool> Due(Clock::time_point now);

    // When Due has a command to give; nothing while none waits.
    std::optional<Clock::time_point> Deadline() const;

    // The switch is out of reach: a waiting command is dropped, never carried out later.
    // Whether one was waiting.
    bool Drop();

private:
    std::chrono::milliseconds Interval;
    std::optional<Clock::time_point> LastSwitching;
    std::optional<bool> Waiting;

    Clock::time_point IntervalEnd() const;
};

// The milliseconds from now to a deadline for a poll or a timer, rounded up; 0 once it passed.
int MillisecondsUntil(PacedSwitching::Clock::time_point deadline,
                      PacedSwitching::Clock::time_point now);

} // namespace pellora
