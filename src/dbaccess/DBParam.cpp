/*
 * Keeps a parameter's values in one array, so a single value is just element 0. Reads and writes
 * by index pass a bounds check that throws before anything changes. ToString shows element 0 only,
 * whatever the array size.
 */
#include "dbaccess/DBParam.h"

#include <stdexcept>

namespace quillon::dbaccess {

TDBParam::TDBParam(std::string name, TFieldType type)
    : FParamType(type), FParamName(std::move(name)), FParamValues(1) {}

TDBParam::TDBParam(std::string name, TFieldType type, const Variant& value)
    : TDBParam(std::move(name), type) {
    FParamValues[0] = value;
}

// An empty array is accepted here, but ParamValue then throws until SetArraySize makes room.
TDBParam::TDBParam(std::string name, TFieldType type, TDBParamValues&& values)
    : FParamType(type), FParamName(std::move(name)), FParamValues(std::move(values)) {}

const Variant& TDBParam::GetParamValues(std::size_t index) const {
    if (index >= FParamValues.size()) throw std::out_of_range("Parameter value index out of range");
    return FParamValues[index];
}

// The temporary copy selects the moving overload below; passing v itself would make this function
// call itself forever.
void TDBParam::SetParamValues(std::size_t index, const Variant& v) { SetParamValues(index, Variant(v)); }

void TDBParam::SetParamValues(std::size_t index, Variant&& v) {
    if (index >= FParamValues.size()) throw std::out_of_range("Parameter value index out of range");
    FParamValues[index] = std::move(v);
}

std::string TDBParam::ToString() const {
    const Variant& value = ParamValue();
    std::string text;
    if (value.IsNull()) {
        text = "NULL";
    } else {
        std::string shown = value.ToText();
        // A date parameter shows the date alone; date-times show both parts.
        if (FParamType == ftDate && value.Holds<TDateTime>()) shown = shown.substr(0, 10);
        text = "\"" + shown + "\"";
    }
    return FParamName + " = " + text + " (" + std::string(FieldTypeName(FParamType)) + ")";
}

}  // namespace quillon::dbaccess
