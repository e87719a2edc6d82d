// Unit pellora: one switch connection over libusb 0.1, and the list of installed switches.
// The library never prints, throws or shows anything; every operation reports through
// its return value.
#pragma once

#include "pellora_protocol.h"

#include <cstdint>
#include <string>
#include <vector>

struct usb_dev_handle;

struct FirmwareVersion {
    uint8_t Major = 0;
    uint8_t Minor = 0;
    uint16_t Revision = 0;
};

// A switch connection. The owner calls Close before deleting it: destruction neither
// applies EndState nor releases the device.
class TPellora {
public:
    usb_dev_handle* Handle = nullptr;
    bool IsOpen = false;
    bool CheckSerialNumber = false;
    int8_t StartState = 2; // 0 off, 1 on, 2 unchanged
    int8_t EndState = 2;
    std::string SerialNumber;
    // The last Open found the switch but another process had claimed it.
    bool HeldElsewhere = false;

    bool Open(const std::string& serialNumber);
    void Close();

    bool GetState();
    // GetState that tells a failed request (or no device held) from "off".
    bool QueryState(bool& on);
    // False when no device is held or the request failed.
    bool SetState(bool on);
    FirmwareVersion GetFirmwareVersion();
    uint8_t GetSwitchType();
    std::string GetSwitchName();
    void SetSwitchName(const std::string& name);
    void SetSerialNumber(const std::string& serialNumber);

    std::string GetUsbString(uint8_t index);
    std::string GetVendorString() { return GetUsbString(1); }
    std::string GetProductString() { return GetUsbString(2); }
    std::string GetSerialString() { return GetUsbString(3); }

    int ControlIn(uint8_t request, uint16_t value, uint16_t index, uint8_t* buffer, int length);
    int ControlOut(uint8_t request, uint16_t value, uint16_t index, uint8_t* buffer, int length);

private:
    void ApplyState(int8_t state);
};

// Serial numbers of the switches this computer knows, in a stable order. Filled by
// ReadInstalledSwitches, which every program calls once while it starts.
extern std::vector<std::string> InstalledSwitches;
void ReadInstalledSwitches();
