// SPDX-License-Identifier: GPL-3.0-or-later
// Activation of a window that the user asked for outside the program: by starting it again or
// in a notification. The desktop would weigh a plain activation against the program's own last
// input, which is older than the window the user is in now, and refuse it. The Linux one is
// linux/window_activation.cpp.
#pragma once

class QWindow;

namespace pellora {

// Raises the shown window and gives it the keyboard.
void ActivateAtUserRequest(QWindow* window);

} // namespace pellora
