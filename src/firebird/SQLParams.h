#pragma once
// TParam / TParams: the parameter list of a query. The query builds it from the markers of its
// SQL text; callers set types and values, and the query binds them when it runs.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dbaccess/FieldType.h"
#include "dbaccess/Variant.h"

namespace quillon::dbaccess {

class TParam {
public:
    explicit TParam(std::string name = {}) : name_(std::move(name)) {}

    const std::string& Name() const noexcept { return name_; }
    TFieldType DataType() const noexcept { return dataType_; }
    void SetDataType(TFieldType type) noexcept { dataType_ = type; }

    // Null for a null parameter, Empty for one that was never assigned.
    const Variant& Value() const noexcept { return value_; }
    // Empty or Null make the parameter null; a parameter of type ftUnknown takes the type of the
    // value's kind.
    void SetValue(const Variant& value);
    bool IsNull() const noexcept { return value_.IsNull(); }
    // False until a value (null included) was assigned.
    bool Assigned() const noexcept { return !value_.IsEmpty(); }

    // Type becomes ftWideString unless it is ftFixedWideChar.
    void SetAsString(const std::string& text);
    void SetAsMemo(const std::string& text);   // type ftMemo
    void SetAsBlob(const TBytes& bytes);       // type ftBlob
    void Clear() { value_ = Variant::Null(); }  // null, type kept

private:
    std::string name_;
    TFieldType dataType_ = ftUnknown;
    Variant value_;
};

// The field type a value of this kind takes in a parameter of type ftUnknown.
TFieldType FieldTypeOfKind(Variant::Kind kind) noexcept;

class TParams {
public:
    std::size_t Count() const noexcept { return items_.size(); }
    TParam& operator[](std::size_t index) { return *items_.at(index); }
    const TParam& operator[](std::size_t index) const { return *items_.at(index); }

    // First parameter of that name (ASCII case ignored), or nullptr.
    TParam* FindParam(std::string_view name) noexcept;
    // As FindParam; raises "Parameter 'name' not found" when there is none.
    TParam& ParamByName(std::string_view name);

    TParam& Add(std::string name);
    TParam& AddParameter() { return Add({}); }  // an unnamed parameter at the end
    // Copies names, types and values of `other`; this list then has the same count.
    void Assign(const TParams& other);
    void Clear() noexcept { items_.clear(); }

private:
    std::vector<std::unique_ptr<TParam>> items_;  // stable addresses for callers holding a TParam&
};

}  // namespace quillon::dbaccess
