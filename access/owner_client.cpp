// SPDX-License-Identifier: GPL-3.0-or-later
#include "access/owner_client.h"

#include "access/owner_bus.h"

#include <systemd/sd-bus.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace pellora {

namespace {

constexpr uint64_t CallTimeoutUs = uint64_t{OwnerCallTimeoutMs} * 1000;
// The owner answers a switching request when it is carried out, after the interval at the
// longest.
constexpr uint64_t CommandTimeoutUs = uint64_t{OwnerCommandTimeoutMs} * 1000;

// The owner answers a timed action when its second switching is made: after its time, which
// may be raised to the switch's interval, and its first switching, which may wait as long.
uint64_t TimedTimeoutUs(std::chrono::milliseconds time) {
    return uint64_t(time.count() + 2 * LongestMinimumInterval.count() + OwnerCallTimeoutMs) * 1000;
}

const char* TimedMethod(HeldSwitch::TimedAction action) {
    return action == HeldSwitch::TimedAction::Cycle ? OwnerBus::Cycle : OwnerBus::SwitchOnFor;
}

// What the owner's answer to a switching request tells.
CommandOutcome OutcomeOf(const sd_bus_error* error) {
    if (!sd_bus_error_is_set(error))
        return CommandOutcome::Done;
    return sd_bus_error_has_name(error, OwnerBus::ErrorSuperseded) ? CommandOutcome::Superseded
                                                                   : CommandOutcome::Failed;
}

// The process's one connection to the session bus and the owner found on it. The owner is
// addressed by its unique name, checked once to run as this user, so no other program can
// take its place during the run.
class OwnerConnection {
public:
    static OwnerConnection& Get() {
        static OwnerConnection connection;
        return connection;
    }

    bool Found() const { return !Owner.empty(); }
    sd_bus* Connection() const { return Bus; }
    const std::string& OwnerName() const { return Owner; }

    // Looks the owner up again, for a process that outlives one owner.
    void FindOwner() {
        Owner.clear();
        sd_bus_creds* creds = nullptr;
        const char* unique = nullptr;
        uid_t uid = 0;
        if (sd_bus_get_name_creds(Bus, OwnerBus::Name, SD_BUS_CREDS_UNIQUE_NAME | SD_BUS_CREDS_EUID,
                                  &creds) >= 0 &&
            sd_bus_creds_get_unique_name(creds, &unique) >= 0 &&
            sd_bus_creds_get_euid(creds, &uid) >= 0 && uid == geteuid())
            Owner = unique;
        sd_bus_creds_unref(creds);
    }

    // The bus is gone: no owner is reachable any more.
    void Lost() { Owner.clear(); }

    // What the bus brought while sd-bus read it (the owner's signals, its answers), handed on
    // in order once sd-bus is done, so that handlers are free to make requests of their own.
    void Note(std::function<void()> event) { Noted.push_back(std::move(event)); }
    std::vector<std::function<void()>> TakeNoted() {
        std::vector<std::function<void()>> noted;
        noted.swap(Noted);
        return noted;
    }

    // Calls a method with the arguments of signature; reply is null on any failure.
    template <typename... Arguments>
    sd_bus_message* Call(const char* method, const char* signature, Arguments... arguments) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = CallFor(CallTimeoutUs, &error, method, signature, arguments...);
        sd_bus_error_free(&error);
        return reply;
    }

    // A switching request: what became of it.
    template <typename... Arguments>
    CommandOutcome Command(const char* method, const char* signature, Arguments... arguments) {
        sd_bus_message* reply = nullptr;
        const CommandOutcome outcome =
            Settled(CommandTimeoutUs, reply, method, signature, arguments...);
        sd_bus_message_unref(reply);
        return outcome;
    }

    // A request the owner answers once it settled it, with its reply when Done.
    template <typename... Arguments>
    CommandOutcome Settled(uint64_t timeoutUs, sd_bus_message*& reply, const char* method,
                           const char* signature, Arguments... arguments) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        reply = CallFor(timeoutUs, &error, method, signature, arguments...);
        const CommandOutcome outcome = reply ? CommandOutcome::Done
                                       : sd_bus_error_has_name(&error, OwnerBus::ErrorSuperseded)
                                           ? CommandOutcome::Superseded
                                           : CommandOutcome::Failed;
        sd_bus_error_free(&error);
        return outcome;
    }

private:
    sd_bus* Bus = nullptr;
    std::string Owner;
    std::vector<std::function<void()>> Noted;

    template <typename... Arguments>
    sd_bus_message* CallFor(uint64_t timeoutUs, sd_bus_error* error, const char* method,
                            const char* signature, Arguments... arguments) {
        if (!Found())
            return nullptr;
        sd_bus_message* request = nullptr;
        sd_bus_message* reply = nullptr;
        if (sd_bus_message_new_method_call(Bus, &request, Owner.c_str(), OwnerBus::Path,
                                           OwnerBus::Interface, method) >= 0 &&
            sd_bus_message_append(request, signature, arguments...) >= 0 &&
            sd_bus_message_set_auto_start(request, 0) >= 0)
            sd_bus_call(Bus, request, timeoutUs, error, &reply);
        sd_bus_message_unref(request);
        return reply;
    }

    OwnerConnection() {
        if (sd_bus_open_user(&Bus) < 0) {
            Bus = nullptr;
            return;
        }
        sd_bus_set_method_call_timeout(Bus, CallTimeoutUs);
        FindOwner();
    }

    ~OwnerConnection() { sd_bus_flush_close_unref(Bus); }
};

// A reply's single value, or false when there is none.
template <typename Value> bool ReadReply(sd_bus_message* reply, const char* type, Value* value) {
    const bool read = reply && sd_bus_message_read(reply, type, value) > 0;
    sd_bus_message_unref(reply);
    return read;
}

bool Succeeded(sd_bus_message* reply) {
    sd_bus_message_unref(reply);
    return reply != nullptr;
}

class OwnedSwitch : public OwnerRequests {
public:
    explicit OwnedSwitch(const std::string& serialNumber) : SerialNumber(serialNumber) {}

    bool GetState(bool& on) override {
        int value = 0;
        const bool read =
            ReadReply(Owner().Call(OwnerBus::GetState, "s", SerialNumber.c_str()), "b", &value);
        on = read && value;
        return read;
    }

    CommandOutcome SetState(bool on) override {
        return Owner().Command(OwnerBus::SetState, "sb", SerialNumber.c_str(), int{on});
    }

    std::string GetSwitchName() override {
        const char* name = nullptr;
        sd_bus_message* reply = Owner().Call(OwnerBus::GetName, "s", SerialNumber.c_str());
        // The text belongs to the reply: copy it before the reply goes.
        std::string text;
        if (reply && sd_bus_message_read(reply, "s", &name) > 0)
            text = name;
        sd_bus_message_unref(reply);
        return text;
    }

private:
    const std::string SerialNumber;

    static OwnerConnection& Owner() { return OwnerConnection::Get(); }
};

class Loan : public OwnerLoan {
public:
    explicit Loan(const std::string& serialNumber) : SerialNumber(serialNumber) {}
    ~Loan() override {
        Succeeded(OwnerConnection::Get().Call(OwnerBus::Reclaim, "s", SerialNumber.c_str()));
    }

private:
    const std::string SerialNumber;
};

class BusOwnerWatch : public OwnerWatch {
public:
    explicit BusOwnerWatch(OwnerEvents events) : Handlers(std::move(events)) {}

    ~BusOwnerWatch() override {
        sd_bus_slot_unref(OwnerSignals);
        sd_bus_slot_unref(NameChanges);
    }

    // False when the bus refused the matches.
    bool Subscribe() {
        sd_bus* bus = OwnerConnection::Get().Connection();
        const std::string nameRule = std::string("type='signal',sender='org.freedesktop.DBus',"
                                                 "interface='org.freedesktop.DBus',"
                                                 "member='NameOwnerChanged',arg0='") +
                                     OwnerBus::Name + "'";
        if (sd_bus_add_match(bus, &NameChanges, nameRule.c_str(), &BusOwnerWatch::NameChanged,
                             this) < 0 ||
            sd_bus_match_signal(bus, &OwnerSignals, nullptr, OwnerBus::Path, OwnerBus::Interface,
                                nullptr, &BusOwnerWatch::OwnerSignal, this) < 0)
            return false;
        // An owner that came before the match was in place sent its change unheard.
        OwnerConnection::Get().FindOwner();
        return true;
    }

    int Descriptor() const override { return Broken ? -1 : sd_bus_get_fd(Bus()); }

    short Events() const override {
        const int events = Broken ? 0 : sd_bus_get_events(Bus());
        return static_cast<short>(events < 0 ? 0 : events);
    }

    int MillisecondsToNextWork() const override {
        uint64_t until = 0;
        if (Broken || sd_bus_get_timeout(Bus(), &until) <= 0 || until == UINT64_MAX)
            return -1;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const uint64_t nowUs = uint64_t(now.tv_sec) * 1000000 + uint64_t(now.tv_nsec) / 1000;
        return until <= nowUs ? 0 : static_cast<int>((until - nowUs + 999) / 1000);
    }

    void Process() override {
        if (Broken)
            return;
        int result;
        while ((result = sd_bus_process(Bus(), nullptr)) > 0) {
        }
        OwnerConnection& connection = OwnerConnection::Get();
        if (result < 0) {
            // The session ended under us: the owner's switches are out of reach.
            Broken = true;
            connection.Note([this] { OwnerMoved(); });
        }
        for (const auto& event : connection.TakeNoted())
            event();
    }

private:
    OwnerEvents Handlers;
    sd_bus_slot* NameChanges = nullptr;
    sd_bus_slot* OwnerSignals = nullptr;
    bool Broken = false;

    static sd_bus* Bus() { return OwnerConnection::Get().Connection(); }

    void OwnerMoved() {
        OwnerConnection& connection = OwnerConnection::Get();
        if (Broken)
            connection.Lost();
        else
            connection.FindOwner();
        if (Handlers.OwnerChanged)
            Handlers.OwnerChanged(connection.Found());
    }

    static int NameChanged(sd_bus_message*, void* self, sd_bus_error*) {
        OwnerConnection::Get().Note([self] { static_cast<BusOwnerWatch*>(self)->OwnerMoved(); });
        return 0;
    }

    static int OwnerSignal(sd_bus_message* message, void* self, sd_bus_error*) {
        const char* member = sd_bus_message_get_member(message);
        const char* sender = sd_bus_message_get_sender(message);
        const char* serialNumber = nullptr;
        int value = 0;
        const bool stateChange = member && std::string(member) == OwnerBus::StateChanged;
        const bool connectionChange = member && std::string(member) == OwnerBus::ConnectionChanged;
        if (!sender || !(stateChange || connectionChange) ||
            sd_bus_message_read(message, "sb", &serialNumber, &value) <= 0)
            return 0;
        auto* watch = static_cast<BusOwnerWatch*>(self);
        OwnerConnection::Get().Note([watch, from = std::string(sender), stateChange,
                                     serial = std::string(serialNumber), on = value != 0] {
            // Only the owner's word counts: any client may send a signal with these names.
            if (from != OwnerConnection::Get().OwnerName())
                return;
            const auto& handler =
                stateChange ? watch->Handlers.StateChanged : watch->Handlers.ConnectionChanged;
            if (handler)
                handler(serial, on);
        });
        return 0;
    }
};

// The used switches in an answer to ListSwitches; nothing for an error or a malformed answer.
OwnerList ReadSwitchList(sd_bus_message* reply) {
    if (sd_bus_message_is_method_error(reply, nullptr) ||
        sd_bus_message_enter_container(reply, 'a', "(ssbb)") <= 0)
        return std::nullopt;
    std::vector<OwnerListedSwitch> listed;
    const char* serialNumber = nullptr;
    const char* name = nullptr;
    int connected = 0;
    int on = 0;
    int read;
    while ((read = sd_bus_message_read(reply, "(ssbb)", &serialNumber, &name, &connected, &on)) > 0)
        listed.push_back({serialNumber, name, connected != 0, on != 0});
    if (read < 0)
        return std::nullopt;
    return listed;
}

} // namespace

std::unique_ptr<OwnerWatch> WatchOwner(OwnerEvents events) {
    if (!OwnerConnection::Get().Connection())
        return nullptr;
    auto watch = std::make_unique<BusOwnerWatch>(std::move(events));
    if (!watch->Subscribe())
        return nullptr;
    return watch;
}

bool OwnerHolds(const std::string& serialNumber) {
    int holds = 0;
    return ReadReply(OwnerConnection::Get().Call(OwnerBus::Holds, "s", serialNumber.c_str()), "b",
                     &holds) &&
           holds;
}

std::unique_ptr<OwnerRequests> OwnerSwitch(const std::string& serialNumber) {
    return std::make_unique<OwnedSwitch>(serialNumber);
}

namespace {

using ReplyHandler = std::function<void(sd_bus_message* reply)>;

// Sends a request to the owner without waiting: append adds its arguments, and onReply gets the
// answer, or an error reply when none came within timeoutUs, from sd_bus_process. False when
// the request could not be sent.
bool CallOwnerAsync(const char* method, const std::function<int(sd_bus_message*)>& append,
                    uint64_t timeoutUs, ReplyHandler onReply) {
    OwnerConnection& owner = OwnerConnection::Get();
    if (!owner.Found())
        return false;
    sd_bus_message* request = nullptr;
    sd_bus_slot* slot = nullptr;
    auto* handler = new ReplyHandler(std::move(onReply));
    const bool sent =
        sd_bus_message_new_method_call(owner.Connection(), &request, owner.OwnerName().c_str(),
                                       OwnerBus::Path, OwnerBus::Interface, method) >= 0 &&
        append(request) >= 0 && sd_bus_message_set_auto_start(request, 0) >= 0 &&
        sd_bus_call_async(
            owner.Connection(), &slot, request,
            [](sd_bus_message* reply, void* handler, sd_bus_error*) {
                (*static_cast<ReplyHandler*>(handler))(reply);
                return 0;
            },
            handler, timeoutUs) >= 0;
    sd_bus_message_unref(request);
    if (!sent) {
        delete handler;
        return false;
    }
    sd_bus_slot_set_destroy_callback(
        slot, [](void* handler) { delete static_cast<ReplyHandler*>(handler); });
    sd_bus_slot_set_floating(slot, 1);
    sd_bus_slot_unref(slot);
    return true;
}

// A timed action's outcome from the owner's reply, which carries the time as carried out.
TimedOutcome TimedOutcomeOf(sd_bus_message* reply, CommandOutcome outcome) {
    uint32_t milliseconds = 0;
    if (outcome == CommandOutcome::Done && sd_bus_message_read(reply, "u", &milliseconds) <= 0)
        outcome = CommandOutcome::Failed;
    return {outcome, std::chrono::milliseconds(milliseconds)};
}

} // namespace

bool SendToOwner(const std::string& serialNumber, SwitchCommand command,
                 std::function<void(CommandOutcome)> done) {
    const bool toggle = command == SwitchCommand::Toggle;
    return CallOwnerAsync(
        toggle ? OwnerBus::Toggle : OwnerBus::SetState,
        [&](sd_bus_message* request) {
            return toggle ? sd_bus_message_append(request, "s", serialNumber.c_str())
                          : sd_bus_message_append(request, "sb", serialNumber.c_str(),
                                                  int{command == SwitchCommand::On});
        },
        CommandTimeoutUs,
        [done = std::move(done)](sd_bus_message* reply) {
            done(OutcomeOf(sd_bus_message_get_error(reply)));
        });
}

TimedOutcome RunTimedAtOwner(const std::string& serialNumber, HeldSwitch::TimedAction action,
                             std::chrono::milliseconds time) {
    sd_bus_message* reply = nullptr;
    const CommandOutcome outcome =
        OwnerConnection::Get().Settled(TimedTimeoutUs(time), reply, TimedMethod(action), "su",
                                       serialNumber.c_str(), uint32_t(time.count()));
    const TimedOutcome timed = TimedOutcomeOf(reply, outcome);
    sd_bus_message_unref(reply);
    return timed;
}

bool SendTimedToOwner(const std::string& serialNumber, HeldSwitch::TimedAction action,
                      std::chrono::milliseconds time, std::function<void(TimedOutcome)> done) {
    return CallOwnerAsync(
        TimedMethod(action),
        [&](sd_bus_message* request) {
            return sd_bus_message_append(request, "su", serialNumber.c_str(),
                                         uint32_t(time.count()));
        },
        TimedTimeoutUs(time),
        [done = std::move(done)](sd_bus_message* reply) {
            done(TimedOutcomeOf(reply, OutcomeOf(sd_bus_message_get_error(reply))));
        });
}

bool AskOwnerForSwitches(std::function<void(OwnerList)> done) {
    return CallOwnerAsync(
        OwnerBus::ListSwitches, [](sd_bus_message*) { return 0; }, CallTimeoutUs,
        [done = std::move(done)](sd_bus_message* reply) {
            OwnerConnection::Get().Note([done, listed = ReadSwitchList(reply)] { done(listed); });
        });
}

void TellOwnerLetGo(const std::string& serialNumber) {
    if (sd_bus* bus = OwnerConnection::Get().Connection())
        sd_bus_emit_signal(bus, OwnerBus::HandOverPath, OwnerBus::HandOverInterface,
                           OwnerBus::SwitchLetGo, "s", serialNumber.c_str());
}

std::unique_ptr<OwnerLoan> BorrowFromOwner(const std::string& serialNumber) {
    if (!Succeeded(OwnerConnection::Get().Call(OwnerBus::Release, "s", serialNumber.c_str())))
        return nullptr;
    return std::make_unique<Loan>(serialNumber);
}

} // namespace pellora
