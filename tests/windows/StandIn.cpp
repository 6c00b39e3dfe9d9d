// A stand-in for the main application that the launcher starts: it writes its command line and
// its working folder into "standin-record.txt" in its working folder (UTF-8, one per line) and
// then stays for QUILLON_STANDIN_MS milliseconds (default 60000), so that whoever started it can
// watch it run and end.

#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

std::string Utf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size - 1 : 0, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

}  // namespace

int main() {
    wchar_t folder[4096];
    GetCurrentDirectoryW(4096, folder);
    {
        std::ofstream record("standin-record.txt", std::ios::binary);
        record << Utf8(GetCommandLineW()) << '\n' << Utf8(folder) << '\n';
    }
    const char* stay = std::getenv("QUILLON_STANDIN_MS");
    Sleep(stay != nullptr ? static_cast<DWORD>(std::atol(stay)) : 60000);
    return 0;
}
