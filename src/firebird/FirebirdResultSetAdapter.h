#pragma once
// TFirebirdResultSetAdapter: a forward-only result set over a query of its own, opened and
// standing on its first row. The first Next stays on that row; later calls move on.

#include <memory>
#include <string>

#include "dbaccess/DBIntf.h"
#include "firebird/FirebirdQuery.h"

namespace quillon::firebird {

class TFirebirdResultSetAdapter : public dbaccess::TInterfacedObject, public dbaccess::IDBResultSet3 {
public:
    explicit TFirebirdResultSetAdapter(std::unique_ptr<TFirebirdQuery> dataset) : FDataset(std::move(dataset)) {}

    bool QueryInterface(const dbaccess::TGUID& iid, void** out) override {
        return QueryInterfaceOf<TFirebirdResultSetAdapter, IDBResultSet, IDBResultSet2, IDBResultSet3>(this, iid,
                                                                                                        out);
    }

    bool Next() override;
    dbaccess::Variant GetFieldValue(int fieldIndex) override;
    dbaccess::Variant GetFieldValue(const std::string& fieldName) override {
        return GetFieldValue(GetFieldIndex(fieldName));
    }
    int GetFieldIndex(const std::string& fieldName) override {
        return static_cast<int>(FDataset->FieldIndex(fieldName));
    }
    int FieldCount() override { return static_cast<int>(FDataset->FieldCount()); }

private:
    std::unique_ptr<TFirebirdQuery> FDataset;
    bool FFetching = false;
};

}  // namespace quillon::firebird
