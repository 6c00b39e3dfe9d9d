#include "client/ServerErrorText.h"

#include <string>

namespace quillon::client {

TServerError ErrorFromAnswerBody(std::string_view body) {
    constexpr std::string_view kindLabel = "Exception Class: ";
    constexpr std::string_view messageLabel = " \r\nMessage: ";
    const auto split = body.find(messageLabel);
    if (!body.starts_with(kindLabel) || split == std::string_view::npos)
        return TServerError("", std::string(body));
    return TServerError(std::string(body.substr(kindLabel.size(), split - kindLabel.size())),
                        std::string(body.substr(split + messageLabel.size())));
}

TServerError ErrorFromErrorRecord(std::string_view text) {
    const auto split = text.find(": ");
    if (split == std::string_view::npos) return TServerError("", std::string(text));
    return TServerError(std::string(text.substr(0, split)), std::string(text.substr(split + 2)));
}

}  // namespace quillon::client
