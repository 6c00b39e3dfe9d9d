/*
 * Checks that UserLanguageIsGerman goes by the language part of the locale name alone, taken from
 * the first of LC_ALL, LC_MESSAGES and LANG that is set and not empty. Each row sets or clears all
 * three variables, so no row depends on the one before or on the caller's environment.
 */
#include "platform/Locale.h"

#include <stdlib.h>

#include <gtest/gtest.h>

namespace quillon::platform {
namespace {

struct TLocaleCase {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    bool german;
};

void SetOrClear(const char* name, const char* value) {
    // A null pointer stands for an unset variable, which is a different case from an empty one,
    // and setenv must not be given null.
    if (value == nullptr) {
        unsetenv(name);
    } else {
        setenv(name, value, 1);
    }
}

TEST(Locale, GermanForEveryGermanRegionAndThePosixPrecedence) {
    // In the last row the empty LC_ALL is skipped and the French LC_MESSAGES decides, so the
    // German LANG no longer matters.
    const TLocaleCase cases[] = {
        {nullptr, nullptr, "de_DE.UTF-8", true},
        {nullptr, nullptr, "de_AT.UTF-8", true},
        {nullptr, nullptr, "de_CH", true},
        {nullptr, nullptr, "de_DE@euro", true},
        {nullptr, nullptr, "de", true},
        {nullptr, nullptr, "en_US.UTF-8", false},
        {nullptr, nullptr, "fr_FR.UTF-8", false},
        {nullptr, nullptr, "dsb_DE.UTF-8", false},  // Lower Sorbian in Germany: the region does not count
        {nullptr, nullptr, "C", false},
        {nullptr, nullptr, nullptr, false},
        {"en_US.UTF-8", "de_DE.UTF-8", "de_DE.UTF-8", false},  // LC_ALL wins
        {"de_AT.UTF-8", nullptr, "en_US.UTF-8", true},
        {nullptr, "de_CH.UTF-8", "en_US.UTF-8", true},          // LC_MESSAGES over LANG
        {"", "", "de_DE.UTF-8", true},                          // empty counts as unset
        {"", "fr_FR.UTF-8", "de_DE.UTF-8", false},
    };
    for (const TLocaleCase& c : cases) {
        SetOrClear("LC_ALL", c.lcAll);
        SetOrClear("LC_MESSAGES", c.lcMessages);
        SetOrClear("LANG", c.lang);
        EXPECT_EQ(platform::UserLanguageIsGerman(), c.german)
            << "LC_ALL=" << (c.lcAll ? c.lcAll : "(unset)") << " LC_MESSAGES="
            << (c.lcMessages ? c.lcMessages : "(unset)") << " LANG=" << (c.lang ? c.lang : "(unset)");
    }
}

}  // namespace
}  // namespace quillon::platform
