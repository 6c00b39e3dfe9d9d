/*
 * Decides whether messages are German from the language part of the first non-empty locale
 * variable.
 */
#include "platform/Locale.h"

#include <cstdlib>
#include <string_view>

namespace quillon::platform {

namespace {

std::string_view MessageLocaleName() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return value;
    }
    return "C";
}

// A locale name reads language[_territory][.codeset][@modifier].
std::string_view LanguageOf(std::string_view localeName) {
    // "de_AT.UTF-8" gives "de"; without a separator the search returns npos and the whole name
    // stays.
    return localeName.substr(0, localeName.find_first_of("_.@"));
}

}  // namespace

bool UserLanguageIsGerman() {
    return LanguageOf(MessageLocaleName()) == "de";
}

}  // namespace quillon::platform
