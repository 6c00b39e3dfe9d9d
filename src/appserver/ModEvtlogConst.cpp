#include "appserver/ModEvtlogConst.h"

#include <array>
#include <utility>

namespace quillon::appserver {

namespace {

constexpr std::array<std::pair<std::uint32_t, std::string_view>, 8> kMessageTable{{
    {EVT_NO_ERROR, "No Error %1\r\n"},
    {EVT_SERVICE_STOPPED, "The service was stopped. %1 \r\n"},
    {EVT_SERVICE_STARTED, "The service was started. %1 \r\n"},
    {EVT_MESSAGE, "%1\r\n"},
    {EVT_REGISTRY_KEY_NOT_FOUND, "The registry - key '%1' could not be found\r\n"},
    {EVT_NO_MESSAGE_DEFINED, "No message defined - Error is: %1\r\n"},
    {EVT_NETWORK_ERROR, "Network Error: %1\r\n"},
    {EVT_ERROR, "Error: %1\r\n"},
}};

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

void LogMessage(platform::TEventType type, std::uint32_t identifier, std::string_view insertion) noexcept {
    try {
        std::string text = FormatEventMessage(identifier, insertion);
        if (text.ends_with("\r\n")) text.resize(text.size() - 2);
        platform::WriteEventLog(type, identifier, text);
    } catch (...) {
        // Out of memory while formatting: there is nothing sensible left to log.
    }
}

}  // namespace quillon::appserver
