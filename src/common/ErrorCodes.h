#pragma once
// The server's own error codes: what an answer's "remdb-error-code" says when the database gave
// no SQLSTATE for the error, or when the error is not the database's. They are lower-case words,
// so a program tells them from a SQLSTATE (five digits and upper-case letters) at a glance.

namespace quillon::error_code {

inline constexpr char kMalformedBody[] = "malformed-body";          // the request body cannot be read
inline constexpr char kUnknownType[] = "unknown-type";              // a parameter's type code
inline constexpr char kParameterNotFound[] = "parameter-not-found"; // a named value the SQL does not use
inline constexpr char kParameterMissing[] = "parameter-missing";    // a marker of the SQL without a value
inline constexpr char kInvalidValue[] = "invalid-value";            // a value the column or type cannot take
inline constexpr char kValueTooLarge[] = "value-too-large";         // a value the answer format cannot carry
inline constexpr char kAnswerTooLarge[] = "answer-too-large";       // a buffered answer over MaxBufferedAnswer
inline constexpr char kNoRows[] = "no-rows";                        // "open" of a statement without a result
inline constexpr char kNoTransaction[] = "no-transaction";          // commit or rollback without one
inline constexpr char kCancelledTimeLimit[] = "cancelled-time-limit";
inline constexpr char kCancelledClient[] = "cancelled-client";
inline constexpr char kCancelledAdministrator[] = "cancelled-administrator";
inline constexpr char kCancelledStopping[] = "cancelled-stopping";
inline constexpr char kConnectionLost[] = "connection-lost";            // the database connection is gone
inline constexpr char kDatabaseUnavailable[] = "database-unavailable";  // a new remote database cannot connect
inline constexpr char kLimitReached[] = "limit-reached";                // 503: no room for a new remote database
inline constexpr char kUnknownDatabase[] = "unknown-database";          // 410
inline constexpr char kUnauthorized[] = "unauthorized";                 // 401
inline constexpr char kForbidden[] = "forbidden";                       // 403: another site's page, a rebound name
inline constexpr char kUnknownCommand[] = "unknown-command";            // 404
inline constexpr char kMethodNotAllowed[] = "method-not-allowed";       // 405
inline constexpr char kBadRequest[] = "bad-request";                    // 400: a path of two or more segments
inline constexpr char kDatabaseError[] = "database-error";              // the database's, without a SQLSTATE
inline constexpr char kInternal[] = "internal";                         // anything else

}  // namespace quillon::error_code
