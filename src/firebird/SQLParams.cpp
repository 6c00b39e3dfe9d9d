/*
 * Stores query parameters and decides how an assignment affects their type: SetValue only fills in
 * a type that is still unknown, while the SetAs methods impose one, sparing just ftFixedWideChar
 * for strings.
 */
#include "firebird/SQLParams.h"

#include "firebird/SQLText.h"

#include "common/Exception.h"

namespace quillon::dbaccess {

TFieldType FieldTypeOfKind(Variant::Kind kind) noexcept {
    switch (kind) {
        case Variant::Kind::Int32: return ftInteger;
        case Variant::Kind::UInt32: return ftLongWord;
        case Variant::Kind::Int64: return ftLargeint;
        case Variant::Kind::Double: return ftFloat;
        case Variant::Kind::Currency: return ftCurrency;
        case Variant::Kind::Boolean: return ftBoolean;
        case Variant::Kind::DateTime: return ftDateTime;
        case Variant::Kind::Text: return ftWideString;
        case Variant::Kind::Bytes: return ftBlob;
        case Variant::Kind::Bcd: return ftFMTBcd;
        case Variant::Kind::TimeStamp: return ftTimeStamp;
        case Variant::Kind::TimeStampOffset: return ftTimeStampOffset;
        case Variant::Kind::Empty:
        case Variant::Kind::Null: break;
    }
    return ftUnknown;
}

void TParam::SetValue(const Variant& value) {
    if (value.IsEmpty() || value.IsNull()) {
        value_ = Variant::Null();
        return;
    }
    // The first non-null value fixes the type: after an Int32 gives ftInteger, a later Text value
    // is stored but the type stays ftInteger.
    if (dataType_ == ftUnknown) dataType_ = FieldTypeOfKind(value.GetKind());
    value_ = value;
}

void TParam::SetAsString(const std::string& text) {
    if (dataType_ != ftFixedWideChar) dataType_ = ftWideString;
    value_ = text;
}

void TParam::SetAsMemo(const std::string& text) {
    dataType_ = ftMemo;
    value_ = text;
}

void TParam::SetAsBlob(const TBytes& bytes) {
    dataType_ = ftBlob;
    value_ = bytes;
}

TParam* TParams::FindParam(std::string_view name) noexcept {
    // The pointer stays usable while the list grows, but not past Clear or Assign, which destroy
    // the parameters.
    for (auto& p : items_)
        if (SameTextAscii(p->Name(), name)) return p.get();
    return nullptr;
}

TParam& TParams::ParamByName(std::string_view name) {
    if (TParam* p = FindParam(name)) return *p;
    throw Exception("Parameter '" + std::string(name) + "' not found", "EDatabaseError");
}

TParam& TParams::Add(std::string name) {
    items_.push_back(std::make_unique<TParam>(std::move(name)));
    return *items_.back();
}

void TParams::Assign(const TParams& other) {
    if (&other == this) return;
    // The copy is complete before items_ changes, so an exception while copying leaves the list as
    // it was. The old TParam objects are then destroyed, and references to them end here.
    std::vector<std::unique_ptr<TParam>> copy;
    copy.reserve(other.items_.size());
    for (const auto& p : other.items_) copy.push_back(std::make_unique<TParam>(*p));
    items_ = std::move(copy);
}

}  // namespace quillon::dbaccess
