/*
 * Binds parameter records to the statement's query and opens result sets from it. Each record is
 * resolved to a parameter position, converted to a type and value the query can send, and handed
 * over in one Bind call. The resolved pairs are kept, so the same records can be bound again
 * without looking names up. Running the statement works on a copy of the query, leaving the bound
 * one unopened.
 */
#include "firebird/FirebirdStatementAdapter.h"

#include <deque>
#include <stdexcept>
#include <string>

#include "common/Exception.h"
#include "common/ErrorCodes.h"
#include "dbaccess/Guid.h"
#include "firebird/FirebirdResultSetAdapter.h"
#include "text/Unicode.h"

namespace quillon::firebird {

using namespace dbaccess;

namespace {

bool IsOraLob(TFieldType t) { return t == ftOraBlob || t == ftOraClob; }
bool IsMemo(TFieldType t) { return t == ftMemo || t == ftWideMemo; }

// The bytes of a value: none for Empty or Null, a byte array's own, else the UTF-16LE bytes of
// its text form.
TBytes BytesOf(const Variant& v) {
    if (v.IsEmpty() || v.IsNull()) return {};
    if (v.IsBytes()) return v.As<TBytes>();
    std::string utf16 = text::Utf8ToUtf16LEBytes(v.ToText());
    return TBytes(utf16.begin(), utf16.end());
}

TGUID GuidOf(const Variant& v) {
    if (v.IsBytes()) {
        const TBytes& b = v.As<TBytes>();
        // Only a value that is too short is refused; bytes past the sixteenth are ignored.
        if (b.size() < 16)
            throw std::invalid_argument("A GUID needs 16 bytes, the value has " + std::to_string(b.size()));
        return TGUID::FromBytes(b.data());
    }
    std::string text = v.ToText();
    if (text.empty()) return TGUID{};
    // Text without braces has 36 UTF-16 units and gets them added; the 38-unit braced form is
    // parsed as it stands.
    std::string braced = text::Utf16Length(text) == 36 ? "{" + text + "}" : text;
    if (auto guid = TGUID::ParseBraced(braced)) return *guid;
    throw Exception("'" + text + "' is not a valid GUID value", "EConvertError", error_code::kInvalidValue);
}

// What a record binds: its own value, or one converted by the type rules (kept in `converted`,
// whose elements keep their addresses).
TFirebirdQuery::TBinding Binding(std::size_t param, const TDBParam& record, std::deque<Variant>& converted) {
    const Variant& value = record.ParamValue();
    const TFieldType type = record.ParamType();
    auto own = [&](TFieldType t, Variant v) {
        converted.push_back(std::move(v));
        return TFirebirdQuery::TBinding{param, t, &converted.back()};
    };
    if (IsOraLob(type)) {
        TBytes bytes = BytesOf(value);
        // A value without bytes, Null and Empty included, goes out as empty text, not as a null.
        return bytes.empty() ? own(ftWideString, Variant(std::string())) : own(ftBlob, Variant(std::move(bytes)));
    }
    if (IsMemo(type)) {
        // Empty text becomes a null of the record's own type. Other text is bound as ftMemo, even
        // for ftWideMemo, pointing straight at the record's value without a copy.
        if (value.GetKind() == Variant::Kind::Text)
            return value.As<std::string>().empty() ? own(type, Variant::Null())
                                                   : TFirebirdQuery::TBinding{param, ftMemo, &value};
        std::string text = value.IsNull() ? std::string() : value.ToText();
        return text.empty() ? own(type, Variant::Null()) : own(ftMemo, Variant(std::move(text)));
    }
    if (type == ftGuid) {
        if (value.IsNull() || value.IsEmpty()) return own(ftGuid, Variant::Null());
        return own(ftWideString, Variant(GuidOf(value).ToBracedString()));
    }
    return {param, type, &value};
}

}  // namespace

template <class Next>
void TFirebirdStatementAdapter::BindEach(std::size_t count, Next&& next) {
    std::vector<TFirebirdQuery::TBinding> bindings;
    bindings.reserve(count);
    // The bindings point into this deque or into the records, so both must last until Bind has
    // returned.
    std::deque<Variant> converted;
    try {
        for (std::size_t i = 0; i < count; ++i) {
            const TResolved resolved = next(i);
            bindings.push_back(Binding(resolved.Param, *resolved.Record, converted));
        }
    } catch (...) {
        // Records converted before the failing one are still bound, then the original error goes
        // on to the caller.
        try {
            FSQLQuery->Bind(bindings);
        } catch (...) {
            // The first error is the one reported.
        }
        throw;
    }
    FSQLQuery->Bind(bindings);
}

void TFirebirdStatementAdapter::SetParams(const std::vector<const TDBParam*>& params) {
    FResolved.clear();
    FResolved.reserve(params.size());
    std::size_t counter = 0;
    BindEach(params.size(), [&](std::size_t i) {
        const TDBParam* record = params[i];
        std::size_t param;
        if (!record->ParamName().empty()) {
            auto found = FSQLQuery->FindParam(record->ParamName());
            if (!found)
                throw Exception("Parameter '" + record->ParamName() + "' not found", "EDatabaseError",
                                error_code::kParameterNotFound);
            param = *found;
        } else {
            while (FSQLQuery->ParamCount() <= counter) FSQLQuery->AddParameter();
            // The counter also advances for named records, so an unnamed one takes its place in
            // the whole list. With one parameter in the text and an unnamed record third, two are
            // added, and a run then fails on the count.
            param = counter;
        }
        ++counter;
        // Stored before conversion, so RebindParams also retries a record whose value was refused.
        FResolved.push_back({record, param});
        return FResolved.back();
    });
}

void TFirebirdStatementAdapter::RebindParams() {
    // Reads the records' current values, so they must still exist, and the positions hold only
    // while the SQL text is unchanged.
    BindEach(FResolved.size(), [this](std::size_t i) { return FResolved[i]; });
}

IPtr<IDBResultSet> TFirebirdStatementAdapter::ExecuteQuery() {
    auto query = std::make_unique<TFirebirdQuery>(FSQLQuery->Connection());
    // The copy takes the values bound so far; later binding does not disturb rows already open.
    query->CopyStatement(*FSQLQuery);
    query->Open();
    return MakeInterfaced<TFirebirdResultSetAdapter, IDBResultSet>(std::move(query));
}

}  // namespace quillon::firebird
