// Dialog keyboard navigation, written once for every window-system back end:
// Tab and Shift+Tab move the focus between a dialog's tab stops, Return
// presses the focused or the default push button, Escape asks the dialog to
// close. Arrow keys are not navigation: they stay with the focused control.
// Works through the WindowSystem interface and the back end's window tree;
// no state of its own. Threading: the user-interface thread.
#pragma once

#include "platform/window_system.h"
#include "platform/window_tree.h"

namespace qlpack {

// What WindowSystem::HandleDialogNavigation does (see window_system.h), for a
// back end `system` whose windows are `tree`. Only key-downs without Alt
// navigate; the characters of Tab, Return and Escape (either form) are
// swallowed. True when the message was consumed.
bool NavigateDialog(WindowSystem& system, const WindowTree& tree, WindowHandle dialog,
                    const WindowMessage& message);

}  // namespace qlpack
