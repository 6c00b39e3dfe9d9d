#pragma once
// TStatementBody: the request body of a statement command decoded in one pass: the SQL text at the
// head, then the parameter records in the single or the batch form. Every length is checked
// against the bytes that are left; a body that does not hold what it announces is refused with
// quillon::Exception and never read past.

#include <exception>
#include <string>
#include <string_view>

#include "dbaccess/DBParam.h"

namespace quillon::remotedb {

class TStatementBody {
public:
    // Raises at once when the SQL text is malformed. A malformed parameter section is kept and
    // raised by TakeParams, so it fails the statement's operation like any error of the operation
    // (in-band, once a chunked answer has begun).
    TStatementBody(std::string_view body, bool batch);

    // "" for a body without any byte.
    const std::string& Sql() const noexcept { return sql_; }
    // The decoded records, handed over once; raises the parameter section's error if it had one.
    dbaccess::TDBParamList TakeParams();

private:
    std::string sql_;
    dbaccess::TDBParamList params_;
    std::exception_ptr paramsError_;
};

}  // namespace quillon::remotedb
