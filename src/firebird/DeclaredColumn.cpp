/*
 * Looks up a column's declared precision and bytes per character with a parameterised query on the
 * system tables, run in the caller's transaction. The connection's cache is consulted first and
 * filled last, so one column is queried once. Input and output rows are raw message buffers whose
 * size and field offsets come from the statement's own metadata.
 */
#include "firebird/DeclaredColumn.h"

#include <cstring>
#include <vector>

namespace quillon::firebird {

namespace {

// The left join keeps columns that have no character set; they return a precision with null bytes
// per character. The casts give the bare parameters a type.
constexpr const char* LookupSql =
    "select f.rdb$field_precision, cs.rdb$bytes_per_character from rdb$relation_fields rf "
    "join rdb$fields f on f.rdb$field_name = rf.rdb$field_source "
    "left join rdb$character_sets cs on cs.rdb$character_set_id = f.rdb$character_set_id "
    "where rf.rdb$relation_name = cast(? as varchar(63)) and rf.rdb$field_name = cast(? as varchar(63))";

// Writes `text` into varying field `index` of `meta`, cut to the field's length (names longer
// than an identifier do not exist, so a cut name simply finds nothing).
void PutText(Firebird::IMessageMetadata* meta, std::vector<std::uint8_t>& buffer, unsigned index,
             const std::string& text) {
    fb::Status st;
    auto n = static_cast<std::uint16_t>(std::min<std::size_t>(text.size(), meta->getLength(&st, index)));
    std::uint8_t* p = buffer.data() + meta->getOffset(&st, index);
    // A varying field is a two-byte length followed by the characters, without a terminator.
    // memcpy avoids any assumption about alignment.
    std::memcpy(p, &n, sizeof n);
    std::memcpy(p + 2, text.data(), n);
    // A null indicator of zero marks the field as present.
    std::int16_t notNull = 0;
    std::memcpy(buffer.data() + meta->getNullOffset(&st, index), &notNull, sizeof notNull);
}

// Positive SMALLINT field `index` of the fetched row; 0 when null or not positive.
int SmallInt(Firebird::IMessageMetadata* meta, const std::vector<std::uint8_t>& buffer, unsigned index) {
    fb::Status st;
    std::int16_t null, value;
    std::memcpy(&null, buffer.data() + meta->getNullOffset(&st, index), sizeof null);
    std::memcpy(&value, buffer.data() + meta->getOffset(&st, index), sizeof value);
    return !null && value > 0 ? value : 0;
}

}  // namespace

TDeclaredColumn DeclaredColumn(TFirebirdConnection& connection, Firebird::ITransaction* tx,
                               const std::string& relation, const std::string& field) {
    if (relation.empty() || field.empty()) return {};
    // The separator keeps the pairs "AB", "C" and "A", "BC" from sharing a key.
    std::string key = relation + '\x1F' + field;
    if (auto it = connection.DeclaredColumns().find(key); it != connection.DeclaredColumns().end())
        return it->second;

    fb::Status st;
    fb::Ref<Firebird::IStatement> stmt(
        connection.Attachment()->prepare(&st, tx, 0, LookupSql, 3, 0));
    fb::Ref<Firebird::IMessageMetadata> in(stmt->getInputMetadata(&st));
    fb::Ref<Firebird::IMessageMetadata> out(stmt->getOutputMetadata(&st));
    // The parameters are written at offsets inside this buffer, so it must have the full message
    // length first.
    std::vector<std::uint8_t> inBuffer(in->getMessageLength(&st));
    std::vector<std::uint8_t> outBuffer(out->getMessageLength(&st));
    PutText(in.get(), inBuffer, 0, relation);
    PutText(in.get(), inBuffer, 1, field);

    fb::Ref<Firebird::IResultSet> rs(
        stmt->openCursor(&st, tx, in.get(), inBuffer.data(), out.get(), 0));
    TDeclaredColumn declared;
    // When no row is found, both numbers stay zero.
    if (rs->fetchNext(&st, outBuffer.data()) == Firebird::IStatus::RESULT_OK) {
        declared.Precision = SmallInt(out.get(), outBuffer, 0);
        declared.BytesPerChar = SmallInt(out.get(), outBuffer, 1);
    }
    // A successful close or free also releases the Firebird object, so Forget must follow each one
    // to keep the Ref from releasing it again. The cursor goes before the statement it came from.
    rs->close(&st);
    rs.Forget();
    stmt->free(&st);
    stmt.Forget();
    // Unknown columns are cached as well, which spares repeating a fruitless query. A declaration
    // changed later is not noticed while the entry remains.
    connection.DeclaredColumns().emplace(std::move(key), declared);
    return declared;
}

}  // namespace quillon::firebird
