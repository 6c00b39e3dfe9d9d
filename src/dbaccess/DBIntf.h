#pragma once
// The driver interfaces the protocol engine is written against, with their identifiers.

#include <string>
#include <vector>

#include "dbaccess/DBParam.h"
#include "dbaccess/Dataset.h"
#include "dbaccess/Interface.h"

namespace quillon::dbaccess {

class IDBStatement;
class IDBTransaction;
class IDBResultSet;

class IDBConnection : public virtual IInterface {
public:
    static constexpr TGUID IID = TGUID::FromLiteral("e55d4bcc-63a5-4c76-93c4-3af77b00f20d");
    virtual void Connect() = 0;
    virtual void Disconnect() = 0;
    virtual bool IsConnected() = 0;
    virtual IPtr<IDBStatement> CreateStatement() = 0;
    virtual IPtr<IDBTransaction> BeginTransaction() = 0;
    virtual std::string SqlDialect() = 0;
    // Cancels the statement running on this connection now, from any thread; the statement then
    // fails with an EDatabaseError whose Cancelled() is true, and so does every later statement
    // call on the connection until ResetCancel.
    virtual void CancelOperation() = 0;
    // Makes the connection usable again after CancelOperation; nothing of the cancellation is left
    // for a later statement. Called by the thread that uses the connection.
    virtual void ResetCancel() = 0;
    // With false, what cleans up after a cancellation (the undo of a batch, a rollback) runs to its
    // end whatever is cancelled meanwhile: what was fired before is dropped, and CancelOperation
    // does nothing until true restores it. Called by the thread that uses the connection.
    virtual void SetCancellable(bool cancellable) = 0;
    // From any thread: gives the connection up without waiting for its server, so that a call
    // blocked on an unanswering server returns (with an error). The connection is unusable after.
    // False for a connection that has no such side (an embedded engine): nothing happened.
    virtual bool Abort() = 0;
    // From any thread, some time after CancelOperation: when the call that the cancel found running
    // is running still (its server never honoured the cancel), gives the connection up as Abort
    // does. True when it did; false for a connection that cannot be given up.
    virtual bool AbortIfCancelIgnored() = 0;
};

class IDBStatement : public virtual IInterface {
public:
    static constexpr TGUID IID = TGUID::FromLiteral("d3bb4df3-a08c-490c-af34-7ba154534257");
    virtual void SetSQLCommand(const std::string& sqlCommand) = 0;
    virtual void SetParams(const std::vector<const TDBParam*>& params) = 0;
    // Binds again what the records of the last SetParams hold now, to the parameters that call
    // found for them: the later rows of a batch, whose records keep their names and order and
    // change only their values.
    virtual void RebindParams() = 0;
    virtual std::int64_t Execute() = 0;
    virtual IPtr<IDBResultSet> ExecuteQuery() = 0;
};

class IDBDatasetStatement : public virtual IDBStatement {
public:
    static constexpr TGUID IID = TGUID::FromLiteral("9b758ae7-b3d3-46e3-8aa1-5818fbaa94cb");
    virtual TDBDataset& QueryDataset() = 0;
};

// Known by name and identifier only: nothing in this system implements it.
class IDBRawStatement : public virtual IDBStatement {
public:
    static constexpr TGUID IID = TGUID::FromLiteral("07ca00d4-b2ba-4a47-b6fa-dddaeaa1358e");
};

class IDBResultSet : public virtual IInterface {
public:
    static constexpr TGUID IID = TGUID::FromLiteral("ae0d2270-3689-4484-9468-188785fed30a");
    virtual bool Next() = 0;
    virtual Variant GetFieldValue(int fieldIndex) = 0;
    virtual Variant GetFieldValue(const std::string& fieldName) = 0;
};

class IDBResultSet2 : public virtual IDBResultSet {
public:
    static constexpr TGUID IID = TGUID::FromLiteral("b4effe7a-5b05-4a62-8357-7b2d55fcbc81");
    virtual int GetFieldIndex(const std::string& fieldName) = 0;
};

class IDBResultSet3 : public virtual IDBResultSet2 {
public:
    static constexpr TGUID IID = TGUID::FromLiteral("331092fc-1d3e-4aac-9834-202381a1148d");
    virtual int FieldCount() = 0;
};

class IDBTransaction : public virtual IInterface {
public:
    static constexpr TGUID IID = TGUID::FromLiteral("698f608a-b5fa-43a5-b6bd-bc510a58804a");
    virtual void Commit() = 0;
    virtual void Rollback() = 0;
};

class IDBConnectionFactory : public virtual IInterface {
public:
    static constexpr TGUID IID = TGUID::FromLiteral("662a6877-cb4b-467b-82e5-10be643a3aa5");
    virtual IPtr<IDBConnection> CreateConnection() = 0;
};

class IDBConnectionAdapter : public virtual IInterface {
public:
    static constexpr TGUID IID = TGUID::FromLiteral("9c6326f1-3502-446c-9cc7-a507ad3a781a");
    // The wrapped connection component, or nullptr once it was destroyed.
    virtual void* UnderlyingConnection() = 0;
};

class IDBConnectionPool : public virtual IInterface {
public:
    static constexpr TGUID IID = TGUID::FromLiteral("0d618a64-b6f7-4a2b-9029-679efbbf5531");
    virtual IPtr<IDBConnection> AcquireConnection() = 0;
};

// The unnamed native-batch capability a connection may be asked for; nothing offers it.
inline constexpr TGUID IID_NativeBatch = TGUID::FromLiteral("4ae97672-c506-49eb-a30a-7aea320f0b0c");

}  // namespace quillon::dbaccess
