// SPDX-License-Identifier: GPL-3.0-or-later
// The X11 atoms that the Linux side of the platform seams use.
#pragma once

#include <xcb/xcb.h>

namespace pellora {

// The atom of a name, made if the server has none yet; XCB_NONE on failure.
xcb_atom_t InternAtom(xcb_connection_t* connection, const char* name);

} // namespace pellora
