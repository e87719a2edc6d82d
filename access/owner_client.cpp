// SPDX-License-Identifier: GPL-3.0-or-later
#include "owner_client.h"

#include "owner_bus.h"

#include <systemd/sd-bus.h>

#include <cstdint>
#include <unistd.h>

namespace {

constexpr uint64_t CallTimeoutUs = uint64_t{OwnerCallTimeoutMs} * 1000;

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

    // Calls a method with the arguments of signature; reply is null on any failure.
    template <typename... Arguments>
    sd_bus_message* Call(const char* method, const char* signature, Arguments... arguments) {
        if (!Found())
            return nullptr;
        sd_bus_message* request = nullptr;
        sd_bus_message* reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        if (sd_bus_message_new_method_call(Bus, &request, Owner.c_str(), OwnerBus::Path,
                                           OwnerBus::Interface, method) >= 0 &&
            sd_bus_message_append(request, signature, arguments...) >= 0 &&
            sd_bus_message_set_auto_start(request, 0) >= 0)
            sd_bus_call(Bus, request, CallTimeoutUs, &error, &reply);
        sd_bus_error_free(&error);
        sd_bus_message_unref(request);
        return reply;
    }

private:
    sd_bus* Bus = nullptr;
    std::string Owner;

    OwnerConnection() {
        if (sd_bus_open_user(&Bus) < 0) {
            Bus = nullptr;
            return;
        }
        sd_bus_set_method_call_timeout(Bus, CallTimeoutUs);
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

class OwnedSwitch : public SwitchAccess {
public:
    explicit OwnedSwitch(const std::string& serialNumber) : SerialNumber(serialNumber) {}

    bool ThroughOwner() const override { return true; }

    bool GetState(bool& on) override {
        int value = 0;
        const bool read =
            ReadReply(Owner().Call("GetState", "s", SerialNumber.c_str()), "b", &value);
        on = read && value;
        return read;
    }

    bool SetState(bool on) override {
        return Succeeded(Owner().Call("SetState", "sb", SerialNumber.c_str(), int{on}));
    }

    std::string GetSwitchName() override {
        const char* name = nullptr;
        sd_bus_message* reply = Owner().Call("GetName", "s", SerialNumber.c_str());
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
        Succeeded(OwnerConnection::Get().Call("Reclaim", "s", SerialNumber.c_str()));
    }

private:
    const std::string SerialNumber;
};

} // namespace

bool OwnerHolds(const std::string& serialNumber) {
    int holds = 0;
    return ReadReply(OwnerConnection::Get().Call("Holds", "s", serialNumber.c_str()), "b",
                     &holds) &&
           holds;
}

std::unique_ptr<SwitchAccess> OwnerSwitch(const std::string& serialNumber) {
    return std::make_unique<OwnedSwitch>(serialNumber);
}

std::unique_ptr<OwnerLoan> BorrowFromOwner(const std::string& serialNumber) {
    if (!Succeeded(OwnerConnection::Get().Call("Release", "s", serialNumber.c_str())))
        return nullptr;
    return std::make_unique<Loan>(serialNumber);
}
