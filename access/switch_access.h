// SPDX-License-Identifier: GPL-3.0-or-later
// One switch, "directly or through its owner".
//
// The kernel lets one process at a time claim a switch. On a desktop the tray application
// holds its used switches and serves them on the session bus (owner_bus.h); any other program
// reaches a switch through this seam: through that owner while it holds the switch, otherwise
// directly over USB, holding the switch itself (devlib/switch.h).
//
// Everything here is synchronous but SendToOwner and AskOwnerForSwitches, whose answers come
// through OwnerWatch. A request through the owner waits at most
// OwnerCallTimeoutMs, a switching request OwnerCommandTimeoutMs (the owner answers it once the
// switch's minimum interval allows); a direct one blocks as Switch's requests do (1000 ms
// each).
#pragma once

#include "access/held_switch.h"
#include "access/paced_switching.h"
#include "access/switch_settings.h"
#include "devlib/switch.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pellora {

constexpr int OwnerCallTimeoutMs = 5000;
constexpr int OwnerCommandTimeoutMs =
    static_cast<int>(LongestMinimumInterval.count()) + OwnerCallTimeoutMs;

// What became of a command to set a switch.
enum class CommandOutcome {
    Done,
    // The switch did not answer (it may have switched all the same), or it could not be asked.
    Failed,
    // Through the owner: it waited for the switch's minimum interval, and a later command or a
    // click took its place; the switch was not set by it.
    Superseded,
};

class OwnerRequests;

// One switch, reached directly (held by this program) or through its owner.
class SwitchAccess {
public:
    explicit SwitchAccess(Switch held);
    explicit SwitchAccess(std::unique_ptr<OwnerRequests> owned);
    ~SwitchAccess();
    SwitchAccess(const SwitchAccess&) = delete;
    SwitchAccess& operator=(const SwitchAccess&) = delete;

    // Whether the requests go through the owner rather than to the device.
    bool ThroughOwner() const { return Owned != nullptr; }
    // False when the request failed. The direct path sends the request (vendor request 0 or
    // 1) and reports whether the device answered.
    bool GetState(bool& on);
    CommandOutcome SetState(bool on);
    // The name stored in the switch as UTF-8 text; empty for a type 1 switch, when none is
    // stored or when the request failed. Directly: the switch type, then the name.
    std::string GetSwitchName();

private:
    std::optional<Switch> Held;
    std::unique_ptr<OwnerRequests> Owned;
};

// The switch with this serial number: through the owner when it holds it now, otherwise
// opened directly (serial number checked, start and end state unchanged; released when the
// access is destroyed). When neither works, the error of the direct open (NotFound for an
// empty serial number, with nothing sent). Without a session bus, or without an owner of this
// user on it, only the direct path is tried.
SwitchResult<std::unique_ptr<SwitchAccess>> OpenSwitch(const std::string& serialNumber);

// The switch through its owner, when this user's owner holds it now; otherwise null, and
// nothing reaches the device.
std::unique_ptr<SwitchAccess> SwitchOfOwner(const std::string& serialNumber);

// While a loan lives, the owner has let go of the switch and leaves it closed; when the loan
// is destroyed, or this process ends, it opens the switch again and applies its start state.
class OwnerLoan {
public:
    virtual ~OwnerLoan() = default;
};

// Asks the owner to let go of the switch. Null when no owner of this user holds it.
std::unique_ptr<OwnerLoan> BorrowFromOwner(const std::string& serialNumber);

// Sends a command to the owner of the switch without waiting: the owner carries it out when
// the switch's minimum interval allows (a later command may take its place) and answers then.
// done is called with what became of it, from OwnerWatch::Process, and must make no request of
// its own. False when the command could not be sent.
bool SendToOwner(const std::string& serialNumber, SwitchCommand command,
                 std::function<void(CommandOutcome)> done);

// What became of a timed action at the owner, and its time as the owner carries it out
// (never below the switch's minimum interval).
struct TimedOutcome {
    CommandOutcome Outcome = CommandOutcome::Failed;
    std::chrono::milliseconds Time{};
};

// A power cycle or a timed on of a switch this user's owner holds, which carries the action
// out whatever becomes of the caller. Returns once the owner made the second switching, or a
// later command took the action's place (Superseded), or it failed. Waits at most the time,
// twice the longest minimum interval and OwnerCallTimeoutMs.
TimedOutcome RunTimedAtOwner(const std::string& serialNumber, HeldSwitch::TimedAction action,
                             std::chrono::milliseconds time);

// The same without waiting, as SendToOwner sends a command.
bool SendTimedToOwner(const std::string& serialNumber, HeldSwitch::TimedAction action,
                      std::chrono::milliseconds time, std::function<void(TimedOutcome)> done);
// A used switch as its owner lists it.
struct OwnerListedSwitch {
    std::string SerialNumber;
    std::string DisplayName; // UTF-8: the name stored in the switch, else its serial number
    bool Connected = false;  // open at the owner now
    bool On = false;
};
using OwnerList = std::optional<std::vector<OwnerListedSwitch>>;

// Asks the owner which switches it uses, without waiting. done is called from
// OwnerWatch::Process, in order with the owner's signals, with the list, or with nothing when
// the owner refused or did not answer within OwnerCallTimeoutMs; it must make no synchronous
// request. False when the question could not be sent.
bool AskOwnerForSwitches(std::function<void(OwnerList)> done);

// Tells the owner that this program let go of a switch the owner uses, so that it takes the
// switch at once rather than at its next attempt (owner_bus.h, SwitchLetGo).
void TellOwnerLetGo(const std::string& serialNumber);

// What the owner tells on the session bus, for a program that holds switches of its own and
// must follow the owner's without asking it in turn.
struct OwnerEvents {
    // The owner came onto the bus (present) or left it (ended, killed): who holds what is to
    // be decided anew.
    std::function<void(bool present)> OwnerChanged;
    // A switch the owner holds changed state, whoever changed it.
    std::function<void(const std::string& serialNumber, bool on)> StateChanged;
    // A switch the owner uses was connected or lost (unplugged, refused or lent).
    std::function<void(const std::string& serialNumber, bool connected)> ConnectionChanged;
};

// The owner's events on the same connection as the requests, for the caller's own poll loop:
// watch Descriptor() for Events() at most MillisecondsToNextWork() long, then call Process(),
// which calls the handlers. Handlers run after the bus is read, so they may make requests
// through the seam. Single-threaded like everything here.
class OwnerWatch {
public:
    virtual ~OwnerWatch() = default;
    // -1 once the session bus is gone.
    virtual int Descriptor() const = 0;
    // poll()'s events to wait for.
    virtual short Events() const = 0;
    // -1 when there is nothing to do until the descriptor is ready; 0 when there is now.
    virtual int MillisecondsToNextWork() const = 0;
    virtual void Process() = 0;
};

// Null without a session bus; events of the owner are then none, as are its switches.
std::unique_ptr<OwnerWatch> WatchOwner(OwnerEvents events);

} // namespace pellora
