// SPDX-License-Identifier: GPL-3.0-or-later
// The names under which the owner of the switches, the tray application, serves them on the
// session bus. The interface itself is declared in access/example.pellora.Pellora1.xml, from
// which the build makes the tray's adaptor; the clients take the names they call from here.
#pragma once

namespace pellora {

namespace OwnerBus {

constexpr const char* Name = "example.pellora.Pellora1";
constexpr const char* Path = "/example/pellora/Pellora1";
constexpr const char* Interface = "example.pellora.Pellora1";

// Methods.
constexpr const char* ListSwitches = "ListSwitches";
constexpr const char* Holds = "Holds";
constexpr const char* GetState = "GetState";
constexpr const char* SetState = "SetState";
constexpr const char* Toggle = "Toggle";
constexpr const char* Cycle = "Cycle";
constexpr const char* SwitchOnFor = "SwitchOnFor";
constexpr const char* GetName = "GetName";
constexpr const char* Release = "Release";
constexpr const char* Reclaim = "Reclaim";
constexpr const char* ShowSettings = "ShowSettings";

// Signals.
constexpr const char* StateChanged = "StateChanged";
constexpr const char* ConnectionChanged = "ConnectionChanged";

// The serial number is not one of the owner's used switches.
constexpr const char* ErrorNotUsed = "example.pellora.Pellora1.Error.NotUsed";
// A used switch that the owner does not hold now (unplugged, refused, or lent).
constexpr const char* ErrorNotConnected = "example.pellora.Pellora1.Error.NotConnected";
// The switch did not answer the request.
constexpr const char* ErrorTransferFailed = "example.pellora.Pellora1.Error.TransferFailed";
// A switching request that waited for the switch's minimum interval, or a timed action before
// its second switching, was not carried out: a later request or a click took its place.
constexpr const char* ErrorSuperseded = "example.pellora.Pellora1.Error.Superseded";

// A program that held a switch the owner uses, while the owner was away (the bridge), signals
// when it lets go of it; the owner then tries to take it at once. Any client may send it: all
// it causes is one more attempt to open the switch.
constexpr const char* HandOverPath = "/example/pellora/HandOver";
constexpr const char* HandOverInterface = "example.pellora.HandOver1";
constexpr const char* SwitchLetGo = "SwitchLetGo"; // (s serial number)

} // namespace OwnerBus

} // namespace pellora
