#pragma once
// Parameter values of a statement, named (for ":name" markers) or positional (empty name, for
// "?" markers, in order), and the rows of a batch. Each value travels under a type code of the
// protocol; the server converts it to the type the SQL needs, so a text is fine for any column.
//
//     TParams params;
//     params.Integer("id", 7).Text("name", "Zoë").Decimal("total", "129.90").Null("note");
//
//     TBatch batch;
//     batch.Column("id", dbaccess::ftInteger).Column("name", dbaccess::ftString);
//     batch.Row({wire::Int32(1), "Anna"}).Row({wire::Int32(2), std::nullopt});

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/RequestBody.h"

namespace quillon::client {

class TParams {
public:
    TParams& Integer(std::string_view name, std::int32_t v);
    TParams& Largeint(std::string_view name, std::int64_t v);
    TParams& Float(std::string_view name, double v);
    TParams& Boolean(std::string_view name, bool v);
    TParams& Text(std::string_view name, std::string_view utf8);
    // Exact decimal text such as "-123.4500" (up to 64 digits).
    TParams& Decimal(std::string_view name, std::string_view decimal);
    TParams& Date(std::string_view name, int year, int month, int day);
    TParams& Time(std::string_view name, int hour, int minute, int second, int ms = 0);
    TParams& TimeStamp(std::string_view name, const dbaccess::TSQLTimeStamp& ts);
    TParams& Blob(std::string_view name, std::string_view bytes);
    TParams& Null(std::string_view name, std::uint8_t code = dbaccess::ftString);
    // Any type code with its value bytes (see the wire namespace).
    TParams& Add(std::string_view name, std::uint8_t code, std::optional<std::string> bytes);

    bool Empty() const noexcept { return entries_.empty(); }
    void AppendTo(TRequestBody& body) const;

private:
    struct TEntry {
        std::string Name;
        std::uint8_t Code;
        std::optional<std::string> Bytes;  // none: null
    };
    std::vector<TEntry> entries_;
};

class TBatch {
public:
    TBatch& Column(std::string_view name, std::uint8_t code);
    // One value (wire bytes, or none for null) per column; raises EClientError on a count mismatch.
    TBatch& Row(std::vector<std::optional<std::string>> values);

    std::int32_t RowCount() const noexcept { return static_cast<std::int32_t>(rows_.size()); }
    void AppendTo(TRequestBody& body) const;

private:
    struct TColumn {
        std::string Name;
        std::uint8_t Code;
    };
    std::vector<TColumn> columns_;
    std::vector<std::vector<std::optional<std::string>>> rows_;
};

}  // namespace quillon::client
