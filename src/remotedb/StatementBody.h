#pragma once
// TStatementBody: the request body of a statement command: the SQL text at the head, then the
// parameter records in the single or the batch form. Every length is checked against the bytes
// that are left before anything runs; a body that does not hold what it announces is refused with
// quillon::Exception and never read past. A batch is decoded one row at a time while it runs, so
// a large batch takes little more memory than its body; the body must outlive this object.

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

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
    // The records, handed over once; raises the parameter section's error if it had one. Single
    // form: decoded, one value each. Batch form: one record per parameter holding no value yet,
    // for ReadBatchRow to fill.
    dbaccess::TDBParamList TakeParams();
    // Batch form: the number of rows, 1 when there is no record.
    std::size_t BatchRows() const noexcept { return batchRows_; }
    // Batch form: decodes the next row into `row`, the records TakeParams handed out; raises a
    // value's decoding error.
    void ReadBatchRow(dbaccess::TDBParamList& row);

private:
    struct TBatchRecord {
        std::string Name;
        std::uint8_t Code;
        std::size_t Next;  // offset of the record's next value entry
    };
    void IndexBatch(std::size_t at);

    std::string_view body_;
    bool batch_;
    std::string sql_;
    dbaccess::TDBParamList params_;
    std::vector<TBatchRecord> batchRecords_;
    std::size_t batchRows_ = 1;
    std::exception_ptr paramsError_;
};

}  // namespace quillon::remotedb
