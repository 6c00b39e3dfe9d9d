#pragma once
// The fixed identity of the service: what the supervisor, the event log and the unit file call it.

namespace quillon::appserver {

inline constexpr const char* kServiceName = "ServiceQuillon";
inline constexpr const char* kServiceDisplayName = "Quillon App-Server";
inline constexpr const char* kServiceDescription = "Database to http Mapper for Varnel Quillon";

}  // namespace quillon::appserver
