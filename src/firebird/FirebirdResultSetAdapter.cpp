#include "firebird/FirebirdResultSetAdapter.h"

namespace quillon::firebird {

bool TFirebirdResultSetAdapter::Next() {
    if (!FFetching)
        FFetching = true;
    else
        FDataset->Next();
    return !FDataset->Eof();
}

dbaccess::Variant TFirebirdResultSetAdapter::GetFieldValue(int fieldIndex) {
    // A negative index is out of range like any index past the last field.
    auto& field = FDataset->Field(fieldIndex < 0 ? FDataset->FieldCount() : static_cast<std::size_t>(fieldIndex));
    return field.IsNull() ? dbaccess::Variant::Null() : field.Value();
}

}  // namespace quillon::firebird
