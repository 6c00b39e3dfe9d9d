/*
 * Turns an exception and the transaction state into named values on the answer. Both describing
 * functions go through one helper that picks header or trailer by whether the headers have been
 * sent, so callers need not know how far the answer has got.
 */
#include "remotedb/ErrorAnswer.h"

#include "common/ErrorCodes.h"
#include "common/Exception.h"
#include "dbaccess/DatabaseError.h"
#include "protocol/Wire.h"

namespace quillon::remotedb {

namespace {

void Describe(http::TWebResponse& response, std::string_view name, std::string_view value) {
    if (response.HeadersSent())
        response.SetTrailer(name, value);
    else
        response.SetLastingHeader(name, value);
}

}  // namespace

std::string ErrorCodeOf(const std::exception& error) {
    const auto* database = dynamic_cast<const dbaccess::EDatabaseError*>(&error);
    // A lost connection is one case for the client, whatever state the database named.
    if (database && database->ConnectionLost()) return error_code::kConnectionLost;
    // An error's own code wins over the general ones, but an empty code counts as none. A plain
    // std::exception passes every test and ends as kInternal.
    if (const auto* ours = dynamic_cast<const Exception*>(&error); ours && !ours->Code().empty()) return ours->Code();
    return database ? error_code::kDatabaseError : error_code::kInternal;
}

void DescribeError(http::TWebResponse& response, const std::exception& error) {
    Describe(response, protocol::kErrorCodeHeader, ErrorCodeOf(error));
    const auto* database = dynamic_cast<const dbaccess::EDatabaseError*>(&error);
    // Zero means the error carries no number, so nothing is written for it.
    if (database && database->Gds() != 0) Describe(response, protocol::kErrorGdsHeader, std::to_string(database->Gds()));
}

void DescribeTransaction(http::TWebResponse& response, bool open) {
    Describe(response, protocol::kTransactionHeader, open ? protocol::kTransactionOpen : protocol::kTransactionNone);
}

// Has to be called before the headers go out, since the list of trailer names is itself a header.
void AnnounceTrailers(http::TWebResponse& response) {
    response.SetHeader("Trailer", std::string(protocol::kErrorCodeHeader) + ", " + std::string(protocol::kErrorGdsHeader) +
                                      ", " + std::string(protocol::kTransactionHeader));
}

}  // namespace quillon::remotedb
