#include "appserver/AccessLog.h"

#include <string>

#include "appserver/ModEvtlogConst.h"
#include "text/JsonText.h"

namespace quillon::appserver {

namespace {

// A remote database id is 36 characters; a client may send anything in its place.
constexpr std::size_t kLoggedIdLimit = 64;

// The id as the log shows it: escaped as the administration API escapes it, and a longer text
// cut, with its length said, so that no client bytes reach the log unchecked.
std::string LoggedId(std::string_view id) {
    std::string quoted;
    text::AppendJsonString(quoted, id.substr(0, kLoggedIdLimit));
    std::string text = quoted.substr(1, quoted.size() - 2);
    if (id.size() > kLoggedIdLimit) text += "... (" + std::to_string(id.size()) + " bytes)";
    return text;
}

}  // namespace

void LogAccess(const remotedb::TAccessEntry& entry) {
    const std::string status = std::to_string(entry.Status);
    const std::string duration = std::to_string(entry.Duration.count());
    std::string text = "Request " + std::string(entry.Command) + " from " + std::string(entry.ClientAddress) +
                       " answered " + status + " in " + duration + " ms";
    platform::TEventFields fields = {{"QUILLON_COMMAND", std::string(entry.Command)},
                                     {"QUILLON_STATUS", status},
                                     {"QUILLON_DURATION_MS", duration},
                                     {"QUILLON_CLIENT_IP", std::string(entry.ClientAddress)}};
    if (!entry.DatabaseId.empty()) {
        const std::string id = LoggedId(entry.DatabaseId);
        text += " (remote database " + id + ")";
        fields.emplace_back("QUILLON_DB_ID", id);
    }
    LogMessage(platform::TEventType::Information, EVT_MESSAGE, text, fields);
}

}  // namespace quillon::appserver
