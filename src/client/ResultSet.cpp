/*
 * Reads the field descriptions on construction and then one row per Next(), turning an error
 * record met in either phase into an exception.
 */
#include "client/ResultSet.h"

#include "client/ServerErrorText.h"
#include "protocol/Wire.h"

namespace quillon::client {

// Uncompressed is handed inflate_ while reader_ is being initialised, so exchange_, inflate_ and
// reader_ must stay declared in that order.
TResultSet::TResultSet(std::unique_ptr<THttpExchange> exchange)
    : exchange_(std::move(exchange)), reader_(Uncompressed(*exchange_, exchange_->Header("content-encoding"), inflate_)) {
    fields_ = reader_.ReadFieldDescs(true);
    ThrowIfError();
}

bool TResultSet::Next() {
    if (reader_.ReadRow(fields_.size(), row_)) return true;
    // ReadRow gives false for the end and for an error record alike; this call tells them apart.
    ThrowIfError();
    return false;
}

void TResultSet::ThrowIfError() const {
    if (reader_.Error()) throw ErrorFromErrorRecord(*reader_.Error(), exchange_->Trailer(protocol::kErrorCodeHeader));
}

}  // namespace quillon::client
