// The query operations of a statement: describe the columns, deliver the rows, or both.

#include <exception>

#include "remotedb/DataWriter.h"
#include "remotedb/RemoteStatement.h"

namespace quillon::remotedb {

namespace {

// Closes the dataset when the operation ends, whichever way it ends.
class TCloseOnExit {
public:
    explicit TCloseOnExit(dbaccess::TDBDataset& dataset) : dataset_(dataset) {}
    // A destructor is noexcept by default, so an exception from Close that left it would end the
    // process.
    ~TCloseOnExit() {
        try {
            dataset_.Close();
        } catch (...) {
            // The operation's own outcome (rows written, or its error) is what the client gets.
        }
    }
    TCloseOnExit(const TCloseOnExit&) = delete;
    TCloseOnExit& operator=(const TCloseOnExit&) = delete;

private:
    dbaccess::TDBDataset& dataset_;
};

}  // namespace

// Appends an error record after whatever the operation has already written, then rethrows so that
// the caller fails too. A dataset guarded inside the operation is closed by the unwinding, before
// the record is written. An exception not derived from std::exception passes through without a
// record.
template <class TOperation>
void TRemoteStatement::WithErrorRecord(TOutStream& Stream, TOperation&& operation) {
    try {
        operation();
    } catch (const std::exception& error) {
        WriteError(Stream, error);
        throw;
    }
}

void TRemoteStatement::GetFields(TBodyReader& Params, TOutStream& Stream) {
    WithErrorRecord(Stream, [&] {
        CheckConnected();
        LoadParams(Params);
        DoBeforeStatement(TStatementOperation::FieldDefs);
        auto& dataset = Dataset();
        if (!dataset.HasFieldDefs()) dataset.BuildFieldDefs();
        // The hook runs before the first byte of the definitions, so if it throws, the error
        // record is all this operation writes.
        DoAfterStatement(TStatementOperation::FieldDefs);
        WriteFieldDefs(Stream, dataset);
        FDBParams.clear();
    });
}

void TRemoteStatement::GetData(TBodyReader& Params, TOutStream& Stream) {
    WithErrorRecord(Stream, [&] {
        CheckConnected();
        LoadParams(Params);
        DoBeforeStatement(TStatementOperation::Open);
        auto& dataset = Dataset();
        {
            // Constructed before Open, so a failed Open is followed by Close as well; the inner
            // block makes the close come before the parameters are cleared.
            TCloseOnExit close(dataset);
            dataset.Open();
            DoAfterStatement(TStatementOperation::Open);
            WriteRows(Stream, dataset);
        }
        FDBParams.clear();
    });
}

void TRemoteStatement::GetFieldsData(TBodyReader& Params, TOutStream& Stream) {
    WithErrorRecord(Stream, [&] {
        CheckConnected();
        LoadParams(Params);
        DoBeforeStatement(TStatementOperation::FieldDefsOpen);
        auto& dataset = Dataset();
        {
            TCloseOnExit close(dataset);
            dataset.Open();
            DoAfterStatement(TStatementOperation::FieldDefsOpen);
            WriteFieldDefs(Stream, dataset);
            // The layout is definitions, separator, rows; an error while the rows are written puts
            // its record after the parts already sent to the stream.
            Stream.WriteInt32(FieldsDataSeparator);
            WriteRows(Stream, dataset);
        }
        FDBParams.clear();
    });
}

}  // namespace quillon::remotedb
