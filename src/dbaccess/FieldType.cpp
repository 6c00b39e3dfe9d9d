/*
 * Maps field type numbers to names and tells blob types from the rest. The name table is indexed
 * by the enum's number, so both must keep the same order: ftInteger is 3 and kNames[3] is
 * "ftInteger".
 */
#include "dbaccess/FieldType.h"

#include <array>

namespace quillon::dbaccess {

namespace {
constexpr std::array<std::string_view, kFieldTypeCount> kNames = {
    "ftUnknown", "ftString", "ftSmallint", "ftInteger", "ftWord", "ftBoolean", "ftFloat",
    "ftCurrency", "ftBCD", "ftDate", "ftTime", "ftDateTime", "ftBytes", "ftVarBytes", "ftAutoInc",
    "ftBlob", "ftMemo", "ftGraphic", "ftFmtMemo", "ftParadoxOle", "ftDBaseOle", "ftTypedBinary",
    "ftCursor", "ftFixedChar", "ftWideString", "ftLargeint", "ftADT", "ftArray", "ftReference",
    "ftDataSet", "ftOraBlob", "ftOraClob", "ftVariant", "ftInterface", "ftIDispatch", "ftGuid",
    "ftTimeStamp", "ftFMTBcd", "ftFixedWideChar", "ftWideMemo", "ftOraTimeStamp", "ftOraInterval",
    "ftLongWord", "ftShortint", "ftByte", "ftExtended", "ftConnection", "ftParams", "ftStream",
    "ftTimeStampOffset", "ftObject", "ftSingle"};
}  // namespace

// Takes an int so that a number outside the enum can be tested before it indexes the table: 51
// gives "ftSingle", 52 and -1 give "".
std::string_view FieldTypeName(int type) noexcept {
    return type >= 0 && type < kFieldTypeCount ? kNames[static_cast<std::size_t>(type)] : "";
}

// A type missing from this list counts as not a blob, as ftWideString does.
bool IsBlobType(TFieldType type) noexcept {
    switch (type) {
        case ftBlob: case ftMemo: case ftGraphic: case ftFmtMemo: case ftParadoxOle:
        case ftDBaseOle: case ftTypedBinary: case ftOraBlob: case ftOraClob: case ftWideMemo:
            return true;
        default:
            return false;
    }
}

}  // namespace quillon::dbaccess
