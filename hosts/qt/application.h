// What the desktop knows the program by, and the display server it picks.
#pragma once

namespace vumble::qt {

// The application id: the desktop entry's name, the AppStream id, the icon's
// name, and the Wayland app id.
inline constexpr char kApplicationId[] = "org.vumble.Vumble";
// The X11 window class (WM_CLASS) the windows carry; the desktop entry's
// StartupWMClass.
inline constexpr char kWindowClass[] = "Vumble";

// Before the application object: in a Wayland session that also has an X
// server (XWayland), the program runs on X11, where window managers honour
// "below" and "skip taskbar". A platform the user chose (QT_QPA_PLATFORM,
// -platform) is left alone.
void preferXWayland(bool platformChosen);

// After it: the names above, and no quitting when the last window closes.
void nameApplication();

}  // namespace vumble::qt
