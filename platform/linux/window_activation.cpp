// SPDX-License-Identifier: GPL-3.0-or-later
// On X11 a window manager activates a window when a pager asks it to, whatever the time of the
// request; without a window manager the program sets the focus itself, at the server's present
// time. Elsewhere (Wayland) the compositor decides, as Qt asks it.
#include "platform/window_activation.h"

#include "platform/linux/x11_atom.h"

#include <QGuiApplication>
#include <QWindow>

#include <cstdlib>
#include <xcb/xcb.h>

namespace pellora {

namespace {

constexpr uint32_t PagerRequest = 2; // the source indication of _NET_ACTIVE_WINDOW

bool WindowManagerRuns(xcb_connection_t* connection, xcb_window_t root) {
    const xcb_atom_t check = InternAtom(connection, "_NET_SUPPORTING_WM_CHECK");
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, root, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
    const bool runs = reply != nullptr && xcb_get_property_value_length(reply) > 0;
    free(reply);
    return runs;
}

} // namespace

void ActivateAtUserRequest(QWindow* window) {
    window->raise();
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr) {
        window->requestActivate();
        return;
    }
    xcb_connection_t* connection = x11->connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const auto id = static_cast<xcb_window_t>(window->winId());
    if (WindowManagerRuns(connection, root)) {
        xcb_client_message_event_t request{};
        request.response_type = XCB_CLIENT_MESSAGE;
        request.format = 32;
        request.window = id;
        request.type = InternAtom(connection, "_NET_ACTIVE_WINDOW");
        request.data.data32[0] = PagerRequest;
        request.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(connection, 0, root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&request));
    } else {
        xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, id, XCB_CURRENT_TIME);
    }
    xcb_flush(connection);
}

} // namespace pellora
