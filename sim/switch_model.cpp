// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/switch_model.h"

#include "devlib/switch_protocol.h"

#include <algorithm>
#include <cstring>

namespace pellora {

namespace sim {

namespace {

// Length of the fixed replies; a host asking for fewer bytes gets a prefix of the reply.
constexpr size_t ReplyLength = 8;

// Copies min(replyLength, length) bytes: an 8-byte reply to a request for 1 byte delivers only
// reply[0], and a request for 64 bytes still gets 8.
int Reply(const uint8_t* reply, size_t replyLength, uint8_t* data, uint16_t length) {
    const size_t count = std::min<size_t>(replyLength, length);
    memcpy(data, reply, count);
    return static_cast<int>(count);
}

} // namespace

// The reply buffer starts zeroed, so bytes a request does not set are sent as zeros; the index
// argument is ignored.
int SwitchModel::Control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t,
                         uint8_t* data, uint16_t length) {
    uint8_t reply[SwitchNameLength] = {};
    if (requestType == RequestTypeIn) {
        switch (request) {
        case RequestGetState:
            reply[0] = On ? 1 : 0;
            return Reply(reply, ReplyLength, data, length);
        case RequestSetState:
            // Only bit 0 of value counts; the reply carries the new state.
            On = value & 1;
            reply[0] = On ? 1 : 0;
            return Reply(reply, ReplyLength, data, length);
        case RequestGetFirmwareVersion:
            // Minor first, then the revision in little-endian order: firmware 1.2.3 is sent as 02
            // 01 03 00.
            reply[0] = FirmwareMinor;
            reply[1] = FirmwareMajor;
            reply[2] = static_cast<uint8_t>(FirmwareRevision & 0xFF);
            reply[3] = static_cast<uint8_t>(FirmwareRevision >> 8);
            return Reply(reply, ReplyLength, data, length);
        case RequestGetSwitchType:
            reply[0] = Type;
            return Reply(reply, ReplyLength, data, length);
        case RequestGetSwitchName:
            if (Type != 2)
                return -1;
            // A shorter name is padded with the buffer's zeros and a longer one is cut; the reply
            // is up to SwitchNameLength bytes.
            memcpy(reply, Name.data(), std::min(Name.size(), SwitchNameLength));
            return Reply(reply, SwitchNameLength, data, length);
        default:
            return -1;
        }
    }
    if (requestType == RequestTypeOut) {
        switch (request) {
        case RequestSetSwitchName:
            // The payload must hold at least SwitchNameLength bytes; the name ends at its first
            // zero byte or at that length.
            if (Type != 2 || length < SwitchNameLength)
                return -1;
            Name.assign(reinterpret_cast<const char*>(data),
                        strnlen(reinterpret_cast<const char*>(data), SwitchNameLength));
            return length;
        case RequestSetSerialNumber:
            if (length < SerialNumberLength)
                return -1;
            // Stored verbatim, zero bytes included, and only moved to Serial by PlugIn.
            StoredSerial.assign(reinterpret_cast<const char*>(data), SerialNumberLength);
            return length;
        default:
            return -1;
        }
    }
    return -1;
}

// The pointer refers into this model and lives as long as it does.
const std::string* SwitchModel::String(uint8_t index) const {
    switch (index) {
    case 1:
        return &Vendor;
    case 2:
        return &Product;
    case 3:
        return &Serial;
    default:
        return nullptr;
    }
}

void SwitchModel::PlugIn() {
    // Clearing StoredSerial after moving it keeps a later plug-in from announcing it again; with
    // nothing stored, Serial stays as it was.
    if (!StoredSerial.empty()) {
        Serial = StoredSerial;
        StoredSerial.clear();
    }
}

} // namespace sim

} // namespace pellora
