#pragma once
// TFieldType: the 52 field types. The number is what the wire formats carry in one byte.

#include <cstdint>
#include <string_view>

namespace quillon::dbaccess {

enum TFieldType : std::uint8_t {
    ftUnknown = 0, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD,
    ftDate, ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic,
    ftFmtMemo, ftParadoxOle, ftDBaseOle, ftTypedBinary, ftCursor, ftFixedChar, ftWideString,
    ftLargeint, ftADT, ftArray, ftReference, ftDataSet, ftOraBlob, ftOraClob, ftVariant,
    ftInterface, ftIDispatch, ftGuid, ftTimeStamp, ftFMTBcd, ftFixedWideChar, ftWideMemo,
    ftOraTimeStamp, ftOraInterval, ftLongWord, ftShortint, ftByte, ftExtended, ftConnection,
    ftParams, ftStream, ftTimeStampOffset, ftObject, ftSingle
};

inline constexpr int kFieldTypeCount = 52;

// The type's name ("ftInteger"); "" for a number outside 0..51.
std::string_view FieldTypeName(int type) noexcept;

// Types whose values are whole contents (written with their own length in rows).
bool IsBlobType(TFieldType type) noexcept;

}  // namespace quillon::dbaccess
