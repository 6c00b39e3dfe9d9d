#pragma once
// TFirebirdStatementAdapter: the driver's IDBStatement and IDBDatasetStatement, owning one
// TFirebirdQuery, which is also the dataset it hands out.

#include <memory>
#include <string>
#include <vector>

#include "dbaccess/DBIntf.h"
#include "firebird/FirebirdQuery.h"

namespace quillon::firebird {

class TFirebirdStatementAdapter : public dbaccess::TInterfacedObject, public dbaccess::IDBDatasetStatement {
public:
    explicit TFirebirdStatementAdapter(std::unique_ptr<TFirebirdQuery> query) : FSQLQuery(std::move(query)) {}

    bool QueryInterface(const dbaccess::TGUID& iid, void** out) override {
        return QueryInterfaceOf<TFirebirdStatementAdapter, IDBStatement, IDBDatasetStatement>(this, iid, out);
    }

    void SetSQLCommand(const std::string& sqlCommand) override { FSQLQuery->SetCommandText(sqlCommand); }
    // A record with a name binds the parameter of that name, one without binds the parameter at
    // its position in `params` (appending parameters as needed); element 0 of each is bound, by
    // the type rules of the records (memo, GUID, Oracle-style lobs). The parameter found for each
    // record is kept for RebindParams.
    void SetParams(const std::vector<const dbaccess::TDBParam*>& params) override;
    void RebindParams() override;
    std::int64_t Execute() override { return FSQLQuery->ExecSQL(); }
    // Rows of a query of their own, with the text and values bound now: the statement stays free
    // for new text or values while they are read.
    dbaccess::IPtr<dbaccess::IDBResultSet> ExecuteQuery() override;
    dbaccess::TDBDataset& QueryDataset() override { return *FSQLQuery; }

private:
    struct TResolved {
        const dbaccess::TDBParam* Record;
        std::size_t Param;
    };
    // Binds the records `next(i)` gives for i below `count`; when one cannot be bound, those
    // before it are and its error is raised.
    template <class Next>
    void BindEach(std::size_t count, Next&& next);

    std::unique_ptr<TFirebirdQuery> FSQLQuery;
    std::vector<TResolved> FResolved;  // the records of the last SetParams with their parameters
};

}  // namespace quillon::firebird
