#pragma once
// Text at the edge of the Win32 API: our code speaks UTF-8, the W functions UTF-16.

#include <cstdint>
#include <string>
#include <string_view>

namespace quillon::platform {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// The system's text for an error code (GetLastError, WSAGetLastError), without the final line
// break, followed by the code: "Access is denied. (5)".
std::string SystemErrorText(std::uint32_t code);

}  // namespace quillon::platform
