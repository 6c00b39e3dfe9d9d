// connect.ini of any bytes, read as the service reads it at start: the settings either come out
// or quillon::Exception says why not. Every key and value of the three sections is valid UTF-8,
// no value is longer than the cut, keys are unique ignoring case, and a key read alone gives the
// value its section lists.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Utf8Check.h"
#include "appserver/IniFile.h"
#include "appserver/ServiceSettings.h"
#include "common/Ascii.h"
#include "common/Exception.h"

using namespace quillon::appserver;

namespace {

// A folder in memory where the system has one: a file is written for every input.
std::filesystem::path Folder() {
    const std::filesystem::path memory = "/dev/shm";
    const auto base = std::filesystem::is_directory(memory) ? memory : std::filesystem::temp_directory_path();
    return base / ("quillon-fuzz-ini-" + std::to_string(getpid()));
}

void CheckSection(const TIniFile& ini, const char* section) {
    const auto entries = ini.ReadSectionValues(section);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& [key, value] = entries[i];
        if (key.empty() || !quillon::fuzz::IsStrictUtf8(key) || !quillon::fuzz::IsStrictUtf8(value)) std::abort();
        if (quillon::fuzz::CodePoints(value) > kIniMaxValueChars) std::abort();
        for (std::size_t j = 0; j < i; ++j)
            if (quillon::ascii::EqualsIgnoreCase(entries[j].first, key)) std::abort();
        if (ini.ReadString(section, key, "") != value) std::abort();
        (void)ParseIniInteger(value);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto folder = Folder();
    const auto file = folder / "connect.ini";
    std::filesystem::create_directories(folder);
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    try {
        TServiceSettings settings;
        ReadConfig(folder / "QuillonAppserver", settings);
    } catch (const quillon::Exception&) {
    }
    const TIniFile ini(file);
    std::filesystem::remove_all(folder);
    for (const char* section : {"Appserver", "Database", "Parameter"}) CheckSection(ini, section);
    return 0;
}
