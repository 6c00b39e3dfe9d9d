#include "appserver/ModEvtlogConst.h"

#include <utility>

namespace quillon::appserver {

namespace {

// Generated from EventMessages.mc, which also makes the Windows message-table resource.
constexpr std::pair<std::uint32_t, std::string_view> kMessageTable[] = {
#include "EventMessages.inc"
};

}  // namespace

std::string FormatEventMessage(std::uint32_t identifier, std::string_view insertion) {
    std::string_view text = "%1";
    for (const auto& [id, message] : kMessageTable)
        if (id == identifier) text = message;

    std::string out;
    for (std::size_t pos = 0;;) {
        const auto mark = text.find("%1", pos);
        out += text.substr(pos, mark - pos);
        if (mark == std::string_view::npos) return out;
        out += insertion;  // inserted as is, never scanned for markers itself
        pos = mark + 2;
    }
}

void LogMessage(platform::TEventType type, std::uint32_t identifier, std::string_view insertion,
                const platform::TEventFields& fields) noexcept {
    try {
        std::string text = FormatEventMessage(identifier, insertion);
        if (text.ends_with("\r\n")) text.resize(text.size() - 2);
        platform::WriteEventLog(type, identifier, text, insertion, fields);
    } catch (...) {
        // Out of memory while formatting: there is nothing sensible left to log.
    }
}

}  // namespace quillon::appserver
