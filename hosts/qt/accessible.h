// What the host's windows are to a screen reader. The can is a push button
// whose default action opens the window, as a double-click on it does; the
// restored window is an application's frame.
#pragma once

namespace vumble::qt {

// Lets Qt ask the host for the can's and the restored window's accessible
// interfaces. Before the first window is shown; calling it again does no harm.
void installAccessibility();

}  // namespace vumble::qt
