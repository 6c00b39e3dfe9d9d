#pragma once
// The service's event messages: identifiers, their texts, and LogMessage, through which every
// entry of the service goes.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/EventLog.h"

namespace quillon::appserver {

inline constexpr std::uint32_t EVT_NO_ERROR = 0x40000000;
inline constexpr std::uint32_t EVT_SERVICE_STOPPED = 0x40000001;
inline constexpr std::uint32_t EVT_SERVICE_STARTED = 0x40000002;
inline constexpr std::uint32_t EVT_MESSAGE = 0x40000007;
inline constexpr std::uint32_t EVT_REGISTRY_KEY_NOT_FOUND = 0xC0000003;
inline constexpr std::uint32_t EVT_NO_MESSAGE_DEFINED = 0xC0000004;
inline constexpr std::uint32_t EVT_NETWORK_ERROR = 0xC0000005;
inline constexpr std::uint32_t EVT_ERROR = 0xC0000006;

// The message text of `identifier` with "%1" replaced by `insertion`, as the message table holds
// it (ending with CRLF). An identifier the table lacks yields the insertion string alone.
std::string FormatEventMessage(std::uint32_t identifier, std::string_view insertion);

// Writes one entry of the given type: the formatted message without its final CRLF.
void LogMessage(platform::TEventType type, std::uint32_t identifier, std::string_view insertion,
                const platform::TEventFields& fields = {}) noexcept;

}  // namespace quillon::appserver
