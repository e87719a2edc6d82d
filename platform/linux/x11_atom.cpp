// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/x11_atom.h"

#include <cstdlib>
#include <cstring>

namespace pellora {

xcb_atom_t InternAtom(xcb_connection_t* connection, const char* name) {
    // Passing 0 as only_if_exists makes the server create the atom when the name has none yet.
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(strlen(name)), name),
        nullptr);
    // A failed request yields a null reply, so XCB_NONE is returned; free of a null reply does
    // nothing.
    const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
    free(reply);
    return atom;
}

} // namespace pellora
