#include "appserver/AccessLog.h"

#include <string>

#include "appserver/ModEvtlogConst.h"

namespace quillon::appserver {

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
        text += " (remote database " + std::string(entry.DatabaseId) + ")";
        fields.emplace_back("QUILLON_DB_ID", std::string(entry.DatabaseId));
    }
    LogMessage(platform::TEventType::Information, EVT_MESSAGE, text, fields);
}

}  // namespace quillon::appserver
