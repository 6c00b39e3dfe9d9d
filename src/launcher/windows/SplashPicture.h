#pragma once
// The splash picture: the JPEG resource of the program, decoded with GDI+ and stretched once to
// the size it is shown at.

#include <windows.h>

namespace quillon::launcher {

inline constexpr int kSplashPictureResource = 100;

// A bitmap of width × height, or nullptr when the resource is missing or cannot be decoded (the
// window then shows its background there). The caller deletes it with DeleteObject.
HBITMAP LoadSplashPicture(HINSTANCE instance, int width, int height);

}  // namespace quillon::launcher
