#pragma once
// The user's language as the locale settings give it. Only the language matters to callers:
// every German region (Germany, Austria, Switzerland, ...) reads German texts.

namespace quillon::platform {

// True when the locale that chooses the language of messages is German ("de", any region,
// codeset or modifier). That locale is the first non-empty one of LC_ALL, LC_MESSAGES and LANG,
// the order in which POSIX resolves it; with none set it is "C", which is not German.
bool UserLanguageIsGerman();

}  // namespace quillon::platform
