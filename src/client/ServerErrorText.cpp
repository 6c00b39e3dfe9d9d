/*
 * Splits the server's error texts into kind and message by their fixed labels. Text that does not
 * fit the pattern is kept whole as the message, with an empty kind.
 */
#include "client/ServerErrorText.h"

#include <string>

namespace quillon::client {

EServerError ErrorFromAnswer(TByteSource& body, const std::string& code) {
    TBodyStart text = ReadStart(body, kErrorTextLimit);
    // Added before the split, so the note ends up at the end of the message.
    if (text.Cut) text.Bytes += " [cut: the server sent more than " + std::to_string(kErrorTextLimit / 1024) + " KiB]";
    return ErrorFromAnswerBody(text.Bytes, code);
}

EServerError ErrorFromAnswerBody(std::string_view body, const std::string& code) {
    constexpr std::string_view kindLabel = "Exception Class: ";
    constexpr std::string_view messageLabel = " \r\nMessage: ";
    const auto split = body.find(messageLabel);
    if (!body.starts_with(kindLabel) || split == std::string_view::npos)
        return EServerError("", std::string(body), code);
    return EServerError(std::string(body.substr(kindLabel.size(), split - kindLabel.size())),
                        std::string(body.substr(split + messageLabel.size())), code);
}

EServerError ErrorFromErrorRecord(std::string_view text, const std::string& code) {
    // The first ": " divides, so later ones stay in the message: "EDb: near: x" gives kind "EDb"
    // and message "near: x".
    const auto split = text.find(": ");
    if (split == std::string_view::npos) return EServerError("", std::string(text), code);
    return EServerError(std::string(text.substr(0, split)), std::string(text.substr(split + 2)), code);
}

}  // namespace quillon::client
