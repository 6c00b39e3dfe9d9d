#include "client/ServerErrorText.h"

#include <string>

namespace quillon::client {

EServerError ErrorFromAnswer(TByteSource& body) {
    TBodyStart text = ReadStart(body, kErrorTextLimit);
    if (text.Cut) text.Bytes += " [cut: the server sent more than " + std::to_string(kErrorTextLimit / 1024) + " KiB]";
    return ErrorFromAnswerBody(text.Bytes);
}

EServerError ErrorFromAnswerBody(std::string_view body) {
    constexpr std::string_view kindLabel = "Exception Class: ";
    constexpr std::string_view messageLabel = " \r\nMessage: ";
    const auto split = body.find(messageLabel);
    if (!body.starts_with(kindLabel) || split == std::string_view::npos)
        return EServerError("", std::string(body));
    return EServerError(std::string(body.substr(kindLabel.size(), split - kindLabel.size())),
                        std::string(body.substr(split + messageLabel.size())));
}

EServerError ErrorFromErrorRecord(std::string_view text) {
    const auto split = text.find(": ");
    if (split == std::string_view::npos) return EServerError("", std::string(text));
    return EServerError(std::string(text.substr(0, split)), std::string(text.substr(split + 2)));
}

}  // namespace quillon::client
