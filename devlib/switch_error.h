// SPDX-License-Identifier: GPL-3.0-or-later
// The one error vocabulary of the device library: every call of a Switch that can fail
// answers with a SwitchResult, the value or one SwitchError, and every program words an
// error with SwitchErrorText.
#pragma once

#include <optional>
#include <utility>
#include <variant>

namespace pellora {

enum class SwitchError {
    // No switch with that serial number (or none at all) is on the bus.
    NotFound,
    // The switch is on the bus, but another program has claimed it.
    HeldElsewhere,
    // The system refused to open, configure or claim the switch (permissions, or a switch
    // that does not take configuration 1).
    Refused,
    // Its firmware is not 1.x, or its type is neither 1 nor 2.
    Unsupported,
    // The switch did not answer within PelloraRequestTimeoutMs.
    TimedOut,
    // The switch has left the bus: the kernel has no device behind the handle any more.
    Gone,
    // Any other failed transfer: a stall, an overflow, no data, a short write.
    InputOutput,
    // The Switch holds no device: it was closed or moved from. Nothing was sent.
    Closed,
};

// A short English text for the error, fit to follow "switch KV000001: ". Never null.
const char* SwitchErrorText(SwitchError error);

// A value, or the error that kept the call from giving it.
template <typename T> class SwitchResult {
public:
    SwitchResult(T value) : Outcome(std::in_place_index<0>, std::move(value)) {}
    SwitchResult(SwitchError error) : Outcome(std::in_place_index<1>, error) {}

    bool Ok() const { return Outcome.index() == 0; }
    explicit operator bool() const { return Ok(); }
    // Only when Ok().
    T& Value() & { return std::get<0>(Outcome); }
    const T& Value() const& { return std::get<0>(Outcome); }
    T&& Value() && { return std::get<0>(std::move(Outcome)); }
    T ValueOr(T fallback) const& { return Ok() ? std::get<0>(Outcome) : std::move(fallback); }
    // Only when not Ok().
    SwitchError Error() const { return std::get<1>(Outcome); }

private:
    std::variant<T, SwitchError> Outcome;
};

// The outcome of a call that gives no value: done, or the error.
template <> class SwitchResult<void> {
public:
    SwitchResult() = default;
    SwitchResult(SwitchError error) : Failure(error) {}

    bool Ok() const { return !Failure; }
    explicit operator bool() const { return Ok(); }
    // Only when not Ok().
    SwitchError Error() const { return *Failure; }

private:
    std::optional<SwitchError> Failure;
};

} // namespace pellora
