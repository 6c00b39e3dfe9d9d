/*
 * Each conversion calls the Win32 function twice, once to measure and once to fill a string of
 * that size; system error messages arrive as UTF-16 and leave through Narrow.
 */
#include "platform/windows/WideText.h"

#include <windows.h>

namespace quillon::platform {

std::wstring Widen(std::string_view utf8) {
    if (utf8.empty()) return {};
    // The length is passed explicitly, so the view needs no terminating zero and `size` counts
    // none.
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
    return out;
}

std::string Narrow(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr,
                                         0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), size, nullptr,
                        nullptr);
    return out;
}

std::string SystemErrorText(std::uint32_t code) {
    wchar_t* buffer = nullptr;
    // No arguments are passed for placeholders such as %1, so IGNORE_INSERTS leaves them in the
    // text as they stand.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length != 0 ? std::wstring(buffer, length) : L"System error";
    // ALLOCATE_BUFFER made the system allocate the message; `text` already holds its own copy.
    if (buffer != nullptr) LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
        text.pop_back();
    return Narrow(text) + " (" + std::to_string(code) + ")";
}

}  // namespace quillon::platform
