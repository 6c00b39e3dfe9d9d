#pragma once
// Variant: the tagged value of parameters and fields. Empty (never assigned), Null (SQL null) or a
// typed value. Texts are held as UTF-8; they become UTF-16 only where a wire format says so.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "dbaccess/Values.h"

namespace quillon::dbaccess {

struct TEmpty { bool operator==(const TEmpty&) const = default; };
struct TNull { bool operator==(const TNull&) const = default; };
using TBytes = std::vector<std::uint8_t>;

class Variant {
public:
    enum class Kind { Empty, Null, Int32, UInt32, Int64, Double, Currency, Boolean, DateTime,
                      Text, Bytes, Bcd, TimeStamp, TimeStampOffset };

    Variant() = default;
    static Variant Null() { Variant v; v.value_ = TNull{}; return v; }
    Variant(std::int32_t v) : value_(v) {}
    Variant(std::uint32_t v) : value_(v) {}
    Variant(std::int64_t v) : value_(v) {}
    Variant(double v) : value_(v) {}
    Variant(TCurrency v) : value_(v) {}
    Variant(bool v) : value_(v) {}
    Variant(TDateTime v) : value_(v) {}
    Variant(std::string v) : value_(std::move(v)) {}
    Variant(const char* v) : value_(std::string(v)) {}
    Variant(TBytes v) : value_(std::move(v)) {}
    Variant(TBcd v) : value_(v) {}
    Variant(TSQLTimeStamp v) : value_(v) {}
    Variant(TSQLTimeStampOffset v) : value_(v) {}

    Kind GetKind() const noexcept { return static_cast<Kind>(value_.index()); }
    bool IsEmpty() const noexcept { return GetKind() == Kind::Empty; }
    bool IsNull() const noexcept { return GetKind() == Kind::Null; }
    bool IsBytes() const noexcept { return GetKind() == Kind::Bytes; }

    template <class T> const T& As() const { return std::get<T>(value_); }
    template <class T> bool Holds() const noexcept { return std::holds_alternative<T>(value_); }

    // Text form of any value; Empty and Null give "". Numbers in the invariant form
    // (decimal point "."), date-times as "yyyy-mm-dd hh:nn:ss[.zzz]".
    std::string ToText() const;
    // Number form of a number or date-time (a date-time gives its millisecond count).
    double ToNumber() const;

    bool operator==(const Variant&) const = default;

private:
    std::variant<TEmpty, TNull, std::int32_t, std::uint32_t, std::int64_t, double, TCurrency, bool,
                 TDateTime, std::string, TBytes, TBcd, TSQLTimeStamp, TSQLTimeStampOffset>
        value_;
};

using TDBParamValues = std::vector<Variant>;

}  // namespace quillon::dbaccess
