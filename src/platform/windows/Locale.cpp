#include "platform/Locale.h"

#include <windows.h>

namespace quillon::platform {

// The primary language is the low byte of the locale identifier; 7 is German in every region.
bool UserLanguageIsGerman() {
    return (GetUserDefaultLCID() & 0xFF) == LANG_GERMAN;
}

}  // namespace quillon::platform
