// SPDX-License-Identifier: GPL-3.0-or-later
#include "access/switch_access.h"

#include "access/owner_client.h"
#include "common/text_encoding.h"
#include "devlib/switch_connection.h"

namespace pellora {

namespace {

// The switch over this process's own connection: exactly the requests a SwitchConnection makes.
class DirectSwitch : public SwitchAccess {
public:
    DirectSwitch() { Connection.CheckSerialNumber = true; }
    ~DirectSwitch() override { Connection.Close(); }

    bool Open(const std::string& serialNumber) { return Connection.Open(serialNumber); }
    bool HeldElsewhere() const { return Connection.HeldElsewhere; }

    bool ThroughOwner() const override { return false; }
    bool GetState(bool& on) override { return Connection.QueryState(on); }
    CommandOutcome SetState(bool on) override {
        return Connection.SetState(on) ? CommandOutcome::Done : CommandOutcome::Failed;
    }
    std::string GetSwitchName() override {
        if (Connection.GetSwitchType() != 2)
            return std::string();
        return Windows1252ToUtf8(Connection.GetSwitchName());
    }

private:
    SwitchConnection Connection;
};

} // namespace

std::unique_ptr<SwitchAccess> SwitchOfOwner(const std::string& serialNumber) {
    return OwnerHolds(serialNumber) ? OwnerSwitch(serialNumber) : nullptr;
}

std::unique_ptr<SwitchAccess> OpenSwitch(const std::string& serialNumber, OpenFailure* why) {
    if (why)
        *why = OpenFailure::None;
    if (serialNumber.empty()) {
        if (why)
            *why = OpenFailure::NotAvailable;
        return nullptr;
    }
    if (auto owned = SwitchOfOwner(serialNumber))
        return owned;
    auto direct = std::make_unique<DirectSwitch>();
    if (direct->Open(serialNumber))
        return direct;
    if (why)
        *why =
            direct->HeldElsewhere() ? OpenFailure::HeldByAnotherProgram : OpenFailure::NotAvailable;
    return nullptr;
}

} // namespace pellora
