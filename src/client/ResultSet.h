#pragma once
// The rows of a query as they arrive. The field descriptions are read when the result set is
// made; Next() reads one row at a time, so a result of any size needs the memory of one row.
// An error the server reports in the middle of the rows ends the result with EServerError from
// Next(); rows before it have been delivered. Dropping a result set before its end closes the
// connection, which ends the query on the server.

#include <cstddef>
#include <memory>
#include <vector>

#include "client/HttpExchange.h"
#include "client/InflateSource.h"
#include "client/ResponseReader.h"
#include "client/Value.h"

namespace quillon::client {

class TResultSet {
public:
    // Takes an "openfields" answer whose status was 200 and reads its field descriptions.
    explicit TResultSet(std::unique_ptr<THttpExchange> exchange);
    TResultSet(const TResultSet&) = delete;
    TResultSet& operator=(const TResultSet&) = delete;

    const std::vector<TFieldDesc>& Fields() const noexcept { return fields_; }
    // Moves to the next row; false after the last one.
    bool Next();
    // Values of the current row.
    std::size_t Size() const noexcept { return fields_.size(); }
    TValue Value(std::size_t column) const { return TValue(fields_.at(column), row_.at(column)); }
    const TWireRow& Row() const noexcept { return row_; }

private:
    void ThrowIfError() const;

    std::unique_ptr<THttpExchange> exchange_;
    std::unique_ptr<TInflateSource> inflate_;
    TResponseReader reader_;
    std::vector<TFieldDesc> fields_;
    TWireRow row_;
};

}  // namespace quillon::client
