#pragma once
// The platform's own event-log sink, used while no other sink is installed, and the text helpers
// that every sink shares. Each platform supplies MakeDefaultEventLogSink in its own source file.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/EventLog.h"

namespace quillon::platform {

std::shared_ptr<IEventLogSink> MakeDefaultEventLogSink();

// `text` with every run of control characters folded into one blank.
std::string OneLine(std::string_view text);

// "0x" and eight upper-case hexadecimal digits.
std::string EventIdentifierText(std::uint32_t identifier);

// The syslog and journal priority of an entry type: 3 (error), 4 (warning) or 6 (information).
int EventPriority(TEventType type);

}  // namespace quillon::platform
