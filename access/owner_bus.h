// SPDX-License-Identifier: GPL-3.0-or-later
// The names under which the owner of the switches, the tray application, serves them on the
// session bus. The service side and every client take them from here.
#pragma once

namespace pellora {

namespace OwnerBus {

constexpr const char* Name = "example.pellora.Pellora1";
constexpr const char* Path = "/example/pellora/Pellora1";
constexpr const char* Interface = "example.pellora.Pellora1";

// The serial number is not one of the owner's used switches.
constexpr const char* ErrorNotUsed = "example.pellora.Pellora1.Error.NotUsed";
// A used switch that the owner does not hold now (unplugged, refused, or lent).
constexpr const char* ErrorNotConnected = "example.pellora.Pellora1.Error.NotConnected";
// The switch did not answer the request.
constexpr const char* ErrorTransferFailed = "example.pellora.Pellora1.Error.TransferFailed";
// A switching request that waited for the switch's minimum interval was not carried out: a
// later request or a click took its place.
constexpr const char* ErrorSuperseded = "example.pellora.Pellora1.Error.Superseded";

} // namespace OwnerBus

} // namespace pellora
