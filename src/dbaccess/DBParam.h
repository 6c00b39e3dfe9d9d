#pragma once
// TDBParam: one named, typed statement parameter with one value, or one value per batch row.

#include <string>
#include <vector>
#include <memory>
#include <utility>

#include "dbaccess/FieldType.h"
#include "dbaccess/Variant.h"

namespace quillon::dbaccess {

class TDBParam {
public:
    TDBParam(std::string name, TFieldType type);                      // ArraySize 1, value Empty
    TDBParam(std::string name, TFieldType type, const Variant& value);
    TDBParam(std::string name, TFieldType type, TDBParamValues&& values);  // adopts the array

    TFieldType ParamType() const noexcept { return FParamType; }
    void SetParamType(TFieldType t) noexcept { FParamType = t; }
    const std::string& ParamName() const noexcept { return FParamName; }
    void SetParamName(std::string n) { FParamName = std::move(n); }

    const Variant& ParamValue() const { return GetParamValues(0); }
    void SetParamValue(const Variant& v) { SetParamValues(0, v); }
    // Takes the value over: a batch row's value is decoded once and moved in, never copied.
    void SetParamValue(Variant&& v) { SetParamValues(0, std::move(v)); }
    // Element access; an index outside 0..ArraySize-1 raises std::out_of_range.
    const Variant& GetParamValues(std::size_t index) const;
    void SetParamValues(std::size_t index, const Variant& v);
    void SetParamValues(std::size_t index, Variant&& v);

    std::size_t ArraySize() const noexcept { return FParamValues.size(); }
    void SetArraySize(std::size_t n) { FParamValues.resize(n); }

    // "name = \"value\" (ftType)", or "name = NULL (ftType)" for a Null value.
    std::string ToString() const;

private:
    TFieldType FParamType;
    std::string FParamName;
    TDBParamValues FParamValues;
};

using TDBParamList = std::vector<std::unique_ptr<TDBParam>>;

}  // namespace quillon::dbaccess
