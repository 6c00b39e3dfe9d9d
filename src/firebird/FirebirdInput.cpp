/*
 * Builds a statement's input message from its parameters in two passes. SlotOf first turns each
 * parameter into a TSlot, typed by the value it holds; the server's expected metadata is used only
 * for nulls. BuildInputMessage then declares the slots' types to a metadata builder, sizes one
 * buffer from the result and copies the values in. Blob content is sent to the server during that
 * copy, within the given transaction, and the message carries only its id.
 */
#include "firebird/FirebirdInput.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "common/Exception.h"
#include "firebird/FirebirdDates.h"

namespace quillon::dbaccess {

namespace {

constexpr unsigned MaxVarying = 32765;
constexpr unsigned CsOctets = 1;

// One message field: its type and the bytes it carries.
struct TSlot {
    unsigned Type = 0;
    int SubType = 0;
    int Scale = 0;
    unsigned CharSet = 0;
    // For a varying text this excludes the two-byte length prefix; for a blob it is the size of
    // the id, not of the content.
    unsigned Length = 0;
    bool Null = false;
    std::string Data;  // the value as the message holds it; text or content for varying / blob
};

template <class T>
TSlot Fixed(unsigned type, T value, int scale = 0) {
    TSlot s;
    s.Type = type;
    s.Scale = scale;
    // The length follows from T, so T has to be the C type that belongs to the SQL code. A 32-bit
    // T under SQL_INT64 would declare half the bytes.
    s.Length = sizeof(T);
    s.Data.assign(reinterpret_cast<const char*>(&value), sizeof value);
    return s;
}

TSlot Text(std::string bytes, unsigned charset, int blobSubType) {
    TSlot s;
    s.Data = std::move(bytes);
    // A negative blobSubType means that no blob was asked for; 0 or more makes a blob of even the
    // shortest content.
    if (blobSubType < 0 && s.Data.size() <= MaxVarying) {
        s.Type = SQL_VARYING;
        s.CharSet = charset;
        // An empty string still declares one byte, so the field never has zero length. Its real
        // length of 0 travels in the prefix.
        s.Length = static_cast<unsigned>(std::max<std::size_t>(s.Data.size(), 1));
    } else {  // longer than a varying text can be: sent as a blob
        s.Type = SQL_BLOB;
        s.SubType = blobSubType < 0 ? 1 : blobSubType;
        s.CharSet = s.SubType == 1 ? charset : 0;
        // The field holds only the blob's id. Data keeps the content until WriteBlob sends it.
        s.Length = sizeof(ISC_QUAD);
    }
    return s;
}

bool IsBinaryBlobType(TFieldType t) {
    switch (t) {
        case ftBlob: case ftGraphic: case ftParadoxOle: case ftDBaseOle: case ftTypedBinary:
        case ftOraBlob: return true;
        default: return false;
    }
}
bool IsTextBlobType(TFieldType t) {
    return t == ftMemo || t == ftWideMemo || t == ftFmtMemo || t == ftOraClob;
}

ISC_TIMESTAMP TimeStampFrom(std::int64_t day, std::int32_t ms) {
    return ISC_TIMESTAMP{fb::IscDateFromDayNumber(day), fb::IscTimeFromMs(ms)};
}

TSlot DateTimeSlot(TDateTime v, TFieldType type) {
    // Ms is the day number times MsPerDay plus the time of day, so this refuses day numbers below
    // 1, among them a bare time without a date.
    if (v.Ms < TDateTime::MsPerDay) throw Exception("Invalid date-time value", "EDatabaseError");
    // The parameter's declared type decides what is kept: ftDate drops the time, ftTime drops the
    // date, and other types send both.
    if (type == ftDate) return Fixed<ISC_DATE>(SQL_TYPE_DATE, fb::IscDateFromDayNumber(v.DayNumber()));
    if (type == ftTime) return Fixed<ISC_TIME>(SQL_TYPE_TIME, fb::IscTimeFromMs(v.TimeOfDay()));
    return Fixed(SQL_TIMESTAMP, TimeStampFrom(v.DayNumber(), v.TimeOfDay()));
}

template <class TS>
TSlot TimeStampSlot(const TS& v) {
    if (v.Year < 1 || v.Month < 1 || v.Month > 12 || v.Day < 1 || v.Day > 31 || v.Hour > 23 ||
        v.Minute > 59 || v.Second > 59 || v.Fractions > 999)
        throw Exception("Invalid timestamp value", "EDatabaseError");
    int y, m, d;
    std::int64_t day = DayNumberFromDate(v.Year, v.Month, v.Day);
    // The range check lets day 31 pass in every month. Converting to a day number and back exposes
    // a day the month lacks, such as 30 February, because it returns as a different day.
    DateFromDayNumber(day, y, m, d);
    if (d != v.Day) throw Exception("Invalid timestamp value", "EDatabaseError");
    // The largest result, for 23:59:59.999, is 86399999, which fits 32 bits even after
    // IscTimeFromMs multiplies it by ten.
    std::int32_t ms = ((v.Hour * 60 + v.Minute) * 60 + v.Second) * 1000 + static_cast<std::int32_t>(v.Fractions);
    return Fixed(SQL_TIMESTAMP, TimeStampFrom(day, ms));
}

std::string ParamLabel(const TParam& p, std::size_t index) {
    // Unnamed parameters are shown by position counted from one, so index 0 reads as 1.
    return p.Name().empty() ? std::to_string(index + 1) : "'" + p.Name() + "'";
}

TSlot SlotOf(const TParam& p, std::size_t index, Firebird::IMessageMetadata* expected,
             unsigned textCharSet) {
    const Variant& v = p.Value();
    const TFieldType type = p.DataType();
    switch (v.GetKind()) {
        case Variant::Kind::Empty:
            // Empty means that no value was set, which is an error; an intended null has its own
            // kind.
            throw Exception("No value for parameter " + ParamLabel(p, index), "EDatabaseError");
        case Variant::Kind::Null: {
            fb::Status st;
            TSlot s;
            s.Null = true;
            // A null has no value to take a type from, so the server's description at the same
            // index is used. The low bit is the nullable flag; clearing it leaves the plain SQL_
            // code that the other slots have.
            s.Type = expected->getType(&st, static_cast<unsigned>(index)) & ~1u;
            s.SubType = expected->getSubType(&st, static_cast<unsigned>(index));
            s.Scale = expected->getScale(&st, static_cast<unsigned>(index));
            s.CharSet = expected->getCharSet(&st, static_cast<unsigned>(index));
            s.Length = expected->getLength(&st, static_cast<unsigned>(index));
            return s;
        }
        case Variant::Kind::Int32: return Fixed<std::int32_t>(SQL_LONG, v.As<std::int32_t>());
        // Widened because values above 2147483647 do not fit SQL_LONG.
        case Variant::Kind::UInt32: return Fixed<std::int64_t>(SQL_INT64, v.As<std::uint32_t>());
        case Variant::Kind::Int64: return Fixed<std::int64_t>(SQL_INT64, v.As<std::int64_t>());
        case Variant::Kind::Double: return Fixed<double>(SQL_DOUBLE, v.As<double>());
        // The value is already an integer count of ten-thousandths: 12.34 is sent as 123400 with
        // scale -4.
        case Variant::Kind::Currency: return Fixed<std::int64_t>(SQL_INT64, v.As<TCurrency>().Scaled, -4);
        case Variant::Kind::Boolean: return Fixed<FB_BOOLEAN>(SQL_BOOLEAN, v.As<bool>() ? 1 : 0);
        case Variant::Kind::DateTime: return DateTimeSlot(v.As<TDateTime>(), type);
        case Variant::Kind::TimeStamp: return TimeStampSlot(v.As<TSQLTimeStamp>());
        // Firebird 3 has no time zones: the wall-clock time is stored.
        case Variant::Kind::TimeStampOffset: return TimeStampSlot(v.As<TSQLTimeStampOffset>());
        case Variant::Kind::Bcd: {
            const TBcd& bcd = v.As<TBcd>();
            // 12.345 becomes 12345 with scale -3. The 128-bit result allows the range to be tested
            // before narrowing to 64 bits.
            __int128 scaled = BcdToScaled(bcd, bcd.Scale());
            if (scaled >= std::numeric_limits<std::int64_t>::min() &&
                scaled <= std::numeric_limits<std::int64_t>::max() && bcd.Scale() <= 18)
                return Fixed<std::int64_t>(SQL_INT64, static_cast<std::int64_t>(scaled), -bcd.Scale());
            return Text(BcdToString(bcd), textCharSet, -1);  // the server parses the digits
        }
        case Variant::Kind::Text: {
            // A parameter declared as a memo or binary blob forces that blob subtype; otherwise
            // the text goes as varying as long as it fits.
            int blob = IsTextBlobType(type) ? 1 : IsBinaryBlobType(type) ? 0 : -1;
            return Text(v.As<std::string>(), textCharSet, blob);
        }
        case Variant::Kind::Bytes: {
            const TBytes& b = v.As<TBytes>();
            // Only ftBytes and ftVarBytes may travel as a varying field. Under another declared
            // type even a few bytes are sent as a binary blob.
            bool varying = type == ftBytes || type == ftVarBytes;
            return Text(std::string(b.begin(), b.end()), CsOctets, varying ? -1 : 0);
        }
    }
    throw Exception("Unsupported value for parameter " + ParamLabel(p, index), "EDatabaseError");
}

void WriteBlob(Firebird::IAttachment* attachment, Firebird::ITransaction* tx, const std::string& data,
               std::uint8_t* target) {
    fb::Status st;
    ISC_QUAD id{};
    fb::Ref<Firebird::IBlob> blob(attachment->createBlob(&st, tx, &id, 0, nullptr));
    constexpr std::size_t Segment = 32768;
    // 70000 bytes go out as 32768, 32768 and 4464. Empty content skips the loop and leaves an
    // empty blob, which is not the same as null.
    for (std::size_t pos = 0; pos < data.size(); pos += Segment) {
        auto n = static_cast<unsigned>(std::min(Segment, data.size() - pos));
        blob->putSegment(&st, n, data.data() + pos);
    }
    blob->close(&st);
    // A successful close already releases the interface, so the Ref must give it up or it would be
    // released twice.
    blob.Forget();
    std::memcpy(target, &id, sizeof id);
}

}  // namespace

TInputMessage BuildInputMessage(Firebird::IAttachment* attachment, Firebird::ITransaction* tx,
                                Firebird::IMessageMetadata* expected,
                                const std::vector<const TParam*>& markers, unsigned textCharSet) {
    // All parameters are converted before the first blob is created, so an unusable value throws
    // with nothing sent yet.
    std::vector<TSlot> slots;
    slots.reserve(markers.size());
    for (std::size_t i = 0; i < markers.size(); ++i)
        slots.push_back(SlotOf(*markers[i], i, expected, textCharSet));

    fb::Status st;
    TInputMessage message;
    fb::Ref<Firebird::IMetadataBuilder> builder(
        fb::Master()->getMetadataBuilder(&st, static_cast<unsigned>(slots.size())));
    for (unsigned i = 0; i < slots.size(); ++i) {
        const TSlot& s = slots[i];
        // The low bit declares the field nullable, whatever the value, so that the indicator
        // written below counts.
        builder->setType(&st, i, s.Type | 1);
        builder->setSubType(&st, i, s.SubType);
        builder->setLength(&st, i, s.Length);
        builder->setScale(&st, i, s.Scale);
        builder->setCharSet(&st, i, s.CharSet);
    }
    message.Meta.Reset(builder->getMetadata(&st));
    // Length and offsets come from the finished metadata, so the buffer cannot be sized earlier.
    // Zero filling gives defined bytes to null fields and gaps.
    message.Buffer.assign(message.Meta->getMessageLength(&st), 0);

    for (unsigned i = 0; i < slots.size(); ++i) {
        const TSlot& s = slots[i];
        std::uint8_t* field = message.Buffer.data() + message.Meta->getOffset(&st, i);
        std::int16_t null = s.Null ? -1 : 0;
        std::memcpy(message.Buffer.data() + message.Meta->getNullOffset(&st, i), &null, sizeof null);
        // Leaving here also keeps a null blob parameter from creating an empty blob on the server.
        if (s.Null) continue;
        if (s.Type == SQL_VARYING) {
            // Text limits varying content to MaxVarying bytes, so the length fits 16 bits.
            auto n = static_cast<std::uint16_t>(s.Data.size());
            std::memcpy(field, &n, sizeof n);
            std::memcpy(field + 2, s.Data.data(), n);
        } else if (s.Type == SQL_BLOB) {
            WriteBlob(attachment, tx, s.Data, field);
        } else {
            // Fixed made Data exactly as long as the declared Length, so the copy stays inside the
            // field.
            std::memcpy(field, s.Data.data(), s.Data.size());
        }
    }
    return message;
}

}  // namespace quillon::dbaccess
