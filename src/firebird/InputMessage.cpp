/*
 * Turns bound variants into a Firebird message buffer with metadata to match. Reset sets up the
 * fields, and Bind then has Place convert each value without touching the message, takes over the
 * resulting shapes, calls Relayout if one differs from the built layout, and has Write store the
 * bytes. Complete comes last, before a run: it gives a type to fields that have none and creates
 * the blobs whose ids go into the buffer. Metadata, layout, offsets and buffer describe one
 * another, so Relayout replaces them together.
 */
#include "firebird/InputMessage.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "common/Exception.h"
#include "common/ErrorCodes.h"
#include "firebird/FirebirdDates.h"

namespace quillon::firebird {

using namespace dbaccess;

namespace {

constexpr unsigned kMaxVarying = 32765;
// Firebird's character set for raw bytes, which are not converted as text.
constexpr unsigned kCsOctets = 1;
// Text fields start with room for this many bytes and double when a longer text comes.
constexpr unsigned kMinVaryingCapacity = 32;

[[noreturn]] void Invalid(const char* what) { throw Exception(std::string("Invalid ") + what + " value", "EDatabaseError", error_code::kInvalidValue); }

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

// A timestamp record as Firebird stores it; raises for a date or time that does not exist.
// Firebird 3 has no time zones: an offset's wall-clock time is stored.
template <class TS>
ISC_TIMESTAMP IscTimeStampOf(const TS& v) {
    // A day up to 31 passes here whatever the month; the round trip below checks the month's
    // length. Fractions are milliseconds.
    if (v.Year < 1 || v.Month < 1 || v.Month > 12 || v.Day < 1 || v.Day > 31 || v.Hour > 23 ||
        v.Minute > 59 || v.Second > 59 || v.Fractions > 999)
        Invalid("timestamp");
    int y, m, d;
    // The day number is turned back into a date to find days the month lacks: 31 April does not
    // come back as day 31.
    const std::int64_t day = DayNumberFromDate(v.Year, v.Month, v.Day);
    DateFromDayNumber(day, y, m, d);
    if (d != v.Day) Invalid("timestamp");
    // 01:02:03.004 gives 3723004. The largest time, 23:59:59.999, gives 86399999, well within 32
    // bits.
    const std::int32_t ms = ((v.Hour * 60 + v.Minute) * 60 + v.Second) * 1000 + static_cast<std::int32_t>(v.Fractions);
    return ISC_TIMESTAMP{fb::IscDateFromDayNumber(day), fb::IscTimeFromMs(ms)};
}

ISC_TIMESTAMP IscTimeStamp(const Variant& v) {
    return v.GetKind() == Variant::Kind::TimeStamp ? IscTimeStampOf(v.As<TSQLTimeStamp>())
                                                   : IscTimeStampOf(v.As<TSQLTimeStampOffset>());
}

// A decimal goes as a scaled 64-bit integer at `scale` decimals when it fits, else as its text
// (the server parses the digits).
bool FitsInt64(const TBcd& bcd, int scale, std::int64_t& scaled) {
    // A scale below the decimal's own would lose digits, so it counts as not fitting: 1.25 can go
    // as 125 at scale 2 or 12500 at scale 4, but not at scale 1.
    if (scale > 18 || scale < bcd.Scale()) return false;
    // Worked out in 128 bits so that a result beyond 64 bits shows up in the comparison instead of
    // wrapping.
    const __int128 v = BcdToScaled(bcd, scale);
    if (v < std::numeric_limits<std::int64_t>::min() || v > std::numeric_limits<std::int64_t>::max()) return false;
    scaled = static_cast<std::int64_t>(v);
    return true;
}

// The bytes of a text or byte value, and the blob subtype it goes as (-1: a varying text).
std::string_view TextBytes(const TInputMessage::TValue& value, int& blobSubType) {
    const Variant& v = *value.Value;
    if (v.GetKind() == Variant::Kind::Bytes) {
        // The view returned points into the caller's variant, which must stay unchanged until
        // Write has copied the bytes.
        const TBytes& b = v.As<TBytes>();
        blobSubType = value.Type == ftBytes || value.Type == ftVarBytes ? -1 : 0;
        return {reinterpret_cast<const char*>(b.data()), b.size()};
    }
    // Here the parameter's type decides, not the length: a three-letter text for ftMemo still goes
    // as a text blob.
    blobSubType = IsTextBlobType(value.Type) ? 1 : IsBinaryBlobType(value.Type) ? 0 : -1;
    return v.As<std::string>();
}

template <class T>
void Put(std::uint8_t* p, T value) noexcept {
    // Copying bytes means p needs no particular alignment for T.
    std::memcpy(p, &value, sizeof value);
}

// A varying field has a two-byte length before its content, so a capacity of 32 takes 34 bytes.
unsigned FieldBytes(unsigned type, unsigned length) { return type == SQL_VARYING ? length + 2 : length; }

}  // namespace

TInputMessage::TInputMessage(const TInputMessage& other)
    : fields_(other.fields_),
      textCharSet_(other.textCharSet_),
      layout_(other.layout_),
      offsets_(other.offsets_),
      nullOffsets_(other.nullOffsets_),
      buffer_(other.buffer_) {
    // Ref takes over a reference without adding one, so the copy needs its own first. Sharing the
    // metadata works because Relayout puts a new object in its place and does not alter the old
    // one.
    if (other.meta_) other.meta_->addRef();
    meta_.Reset(other.meta_.get());
}

TInputMessage& TInputMessage::operator=(const TInputMessage& other) {
    // The copy is made in full before it is moved in, so a copy that throws leaves this message as
    // it was.
    if (this != &other) *this = TInputMessage(other);
    return *this;
}

void TInputMessage::Reset(std::size_t fieldCount) {
    fields_.assign(fieldCount, TField{});
    // With the layout empty, its size no longer matches the fields, which makes the next Bind of a
    // value build new metadata.
    layout_.clear();
    meta_.Reset();
    offsets_.clear();
    nullOffsets_.clear();
    buffer_.clear();
}

void TInputMessage::Place(const TValue& value, const TShape& current, TPlaced& placed) const {
    const Variant& v = *value.Value;
    auto fixed = [&placed](unsigned type, auto bytes, int scale = 0) {
        placed.Shape = TShape{type, 0, scale, 0, static_cast<unsigned>(sizeof bytes)};
        // A wider type would not fit TPlaced::Fixed, so it stops the build here.
        static_assert(sizeof bytes <= sizeof placed.Fixed);
        Put(placed.Fixed.data(), bytes);
    };
    switch (v.GetKind()) {
        case Variant::Kind::Empty:
        case Variant::Kind::Null:
            // Keeping the shape lets a null between two values of a batch go without new metadata.
            // A field that has no type yet stays at type 0 until Complete.
            placed.Shape = current;
            placed.Null = true;
            return;
        case Variant::Kind::Int32: return fixed(SQL_LONG, v.As<std::int32_t>());
        // Widened because values above 2147483647, such as 3000000000, do not fit the signed
        // SQL_LONG.
        case Variant::Kind::UInt32: return fixed(SQL_INT64, std::int64_t{v.As<std::uint32_t>()});
        case Variant::Kind::Int64: return fixed(SQL_INT64, v.As<std::int64_t>());
        case Variant::Kind::Double: return fixed(SQL_DOUBLE, v.As<double>());
        // The integer counts ten-thousandths: 12.34 is 123400 at scale -4.
        case Variant::Kind::Currency: return fixed(SQL_INT64, v.As<TCurrency>().Scaled, -4);
        case Variant::Kind::Boolean: return fixed(SQL_BOOLEAN, static_cast<FB_BOOLEAN>(v.As<bool>() ? 1 : 0));
        case Variant::Kind::DateTime: {
            const TDateTime dt = v.As<TDateTime>();
            // Checked before the parameter's type is looked at, so an ftTime value also needs a
            // count of at least one day.
            if (dt.Ms < TDateTime::MsPerDay) Invalid("date-time");
            if (value.Type == ftDate) return fixed(SQL_TYPE_DATE, ISC_DATE{fb::IscDateFromDayNumber(dt.DayNumber())});
            if (value.Type == ftTime) return fixed(SQL_TYPE_TIME, ISC_TIME{fb::IscTimeFromMs(dt.TimeOfDay())});
            return fixed(SQL_TIMESTAMP,
                         ISC_TIMESTAMP{fb::IscDateFromDayNumber(dt.DayNumber()), fb::IscTimeFromMs(dt.TimeOfDay())});
        }
        case Variant::Kind::TimeStamp:
        case Variant::Kind::TimeStampOffset: return fixed(SQL_TIMESTAMP, IscTimeStamp(v));
        case Variant::Kind::Bcd: {
            const TBcd& bcd = v.As<TBcd>();
            std::int64_t scaled;
            // Keeps the field's scale when the value fits it, so that a batch keeps its metadata.
            if (current.Type == SQL_INT64 && FitsInt64(bcd, -current.Scale, scaled)) {
                // fixed stores the bytes but sets scale 0, so the field's shape is put back after
                // it. For 1.5 in a field of scale -4, the bytes hold 15000.
                fixed(SQL_INT64, scaled);
                placed.Shape = current;
                return;
            }
            // A decimal with more places than the field changes the field's scale: 1.234 in a
            // field of scale -2 goes as 1234 at scale -3, with new metadata.
            if (FitsInt64(bcd, bcd.Scale(), scaled)) return fixed(SQL_INT64, scaled, -bcd.Scale());
            // Too many digits for a scaled integer: sent as its text, which the server parses.
            placed.Digits = BcdToString(bcd);
            placed.Bytes = placed.Digits;
            placed.Shape = TShape{SQL_VARYING, 0, 0, textCharSet_,
                                  std::max(current.Type == SQL_VARYING ? current.Length : 0u,
                                           std::max<unsigned>(static_cast<unsigned>(placed.Digits.size()),
                                                              kMinVaryingCapacity))};
            return;
        }
        case Variant::Kind::Text:
        case Variant::Kind::Bytes: {
            int blobSubType;
            placed.Bytes = TextBytes(value, blobSubType);
            const unsigned charset = v.GetKind() == Variant::Kind::Bytes ? kCsOctets : textCharSet_;
            if (blobSubType < 0 && placed.Bytes.size() <= kMaxVarying) {
                const auto size = static_cast<unsigned>(placed.Bytes.size());
                if (current.Type == SQL_VARYING && current.CharSet == charset && current.Length >= size) {
                    placed.Shape = current;
                    return;
                }
                // 100 bytes get a capacity of 128. 20000 bytes would get 32768, which is cut to
                // 32765.
                unsigned capacity = kMinVaryingCapacity;
                while (capacity < size) capacity *= 2;
                placed.Shape = TShape{SQL_VARYING, 0, 0, charset, std::min(capacity, kMaxVarying)};
                return;
            }
            // Longer than a varying text can be: sent as a blob.
            const int subType = blobSubType < 0 ? 1 : blobSubType;
            // The message holds only the eight-byte blob id, which Complete fills in; the content
            // waits in BlobContent.
            placed.Shape = TShape{SQL_BLOB, subType, 0, subType == 1 ? charset : 0, sizeof(ISC_QUAD)};
            return;
        }
    }
    // Each case above returns, so only a kind the switch does not list gets here.
    Invalid("parameter");
}

// All values are placed before any shape changes, so one Relayout at most serves the whole call.
void TInputMessage::Bind(const std::vector<TValue>& values, unsigned textCharSet) {
    textCharSet_ = textCharSet;
    // Sized once, so that what a placed value points into (its own digits) stays where it is.
    std::vector<TPlaced> placed(values.size());
    // Ends as the number of values placed. A value that fails is not counted, so the loops below
    // leave it out.
    std::size_t count = 0;
    std::exception_ptr failure;
    try {
        for (; count < values.size(); ++count) {
            const TValue& value = values[count];
            // A later value for the same field starts from the shape an earlier one gives it.
            TShape current = fields_.at(value.Field).Shape;
            for (std::size_t i = 0; i < count; ++i)
                if (values[i].Field == value.Field && placed[i].Shape.Type) current = placed[i].Shape;
            Place(value, current, placed[count]);
        }
    } catch (...) {
        // Held back until the values before the failing one are written.
        failure = std::current_exception();
    }
    bool relayout = false;
    for (std::size_t i = 0; i < count; ++i) {
        TField& field = fields_[values[i].Field];
        field.Shape = placed[i].Shape;
        // A null for a field without a type matches the placeholder already in the layout, so it
        // causes no rebuild.
        relayout = relayout || layout_.size() != fields_.size() || LayoutShape(field.Shape) != layout_[values[i].Field];
    }
    if (relayout) Relayout();
    for (std::size_t i = 0; i < count; ++i) Write(values[i].Field, placed[i]);
    if (failure) std::rethrow_exception(failure);
}

void TInputMessage::Write(std::size_t index, const TPlaced& placed) {
    TField& field = fields_[index];
    field.Bound = true;
    field.Null = placed.Null;
    field.BlobContent.clear();
    // Firebird reads -1 in the indicator as null and 0 as a value being present.
    Put<std::int16_t>(buffer_.data() + nullOffsets_[index], field.Null ? -1 : 0);
    if (field.Null) return;
    std::uint8_t* p = buffer_.data() + offsets_[index];
    if (field.Shape.Type == SQL_BLOB) {
        // Copied, because the blob is created only in Complete, when the caller's variant may be
        // gone.
        field.BlobContent.assign(placed.Bytes);
    } else if (field.Shape.Type == SQL_VARYING) {
        // The length goes first, as 16 bits: "abc" is a 3 followed by three bytes, five in all.
        Put(p, static_cast<std::uint16_t>(placed.Bytes.size()));
        std::memcpy(p + 2, placed.Bytes.data(), placed.Bytes.size());
    } else {
        std::memcpy(p, placed.Fixed.data(), field.Shape.Length);
    }
}

TInputMessage::TShape TInputMessage::LayoutShape(const TShape& shape) noexcept {
    // A field without a type yet holds no value: any type keeps its place until it gets one.
    return shape.Type ? shape : TShape{SQL_VARYING, 0, 0, 0, 1};
}

// The new layout, buffer and offsets are built beside the old ones, which the loop still reads to
// move values over, and replace them at the end.
void TInputMessage::Relayout() {
    fb::Translate([&] {
        fb::Status st;
        const auto count = static_cast<unsigned>(fields_.size());
        fb::Ref<Firebird::IMetadataBuilder> builder(fb::Master()->getMetadataBuilder(&st, count));
        std::vector<TShape> layout(count);
        for (unsigned i = 0; i < count; ++i) {
            layout[i] = LayoutShape(fields_[i].Shape);
            // The low bit marks the field as nullable: SQL_VARYING, 448, becomes 449.
            builder->setType(&st, i, layout[i].Type | 1);
            builder->setSubType(&st, i, layout[i].SubType);
            builder->setLength(&st, i, layout[i].Length);
            builder->setScale(&st, i, layout[i].Scale);
            builder->setCharSet(&st, i, layout[i].CharSet);
        }
        fb::Ref<Firebird::IMessageMetadata> meta(builder->getMetadata(&st));
        std::vector<std::uint8_t> buffer(meta->getMessageLength(&st), 0);
        std::vector<unsigned> offsets(count), nullOffsets(count);
        for (unsigned i = 0; i < count; ++i) {
            // Firebird decides where fields and null indicators lie, including alignment, so
            // offsets are asked for and not summed up here.
            offsets[i] = meta->getOffset(&st, i);
            nullOffsets[i] = meta->getNullOffset(&st, i);
            // Values bound earlier whose shape stays move over.
            if (i < layout_.size() && layout_[i] == layout[i] && fields_[i].Bound) {
                std::memcpy(buffer.data() + offsets[i], buffer_.data() + offsets_[i],
                            FieldBytes(layout[i].Type, layout[i].Length));
                std::memcpy(buffer.data() + nullOffsets[i], buffer_.data() + nullOffsets_[i], sizeof(std::int16_t));
            } else {
                // Bytes in the old shape mean nothing in the new one, so the field counts as
                // unbound until Write, or the null handling in Complete, sets it again.
                fields_[i].Bound = false;
            }
        }
        layout_ = std::move(layout);
        meta_ = std::move(meta);
        buffer_ = std::move(buffer);
        offsets_ = std::move(offsets);
        nullOffsets_ = std::move(nullOffsets);
    });
}

void TInputMessage::Complete(Firebird::IAttachment* attachment, Firebird::ITransaction* tx,
                             Firebird::IMessageMetadata* expected) {
    bool relayout = false;
    {
        fb::Status st;
        for (unsigned i = 0; i < fields_.size(); ++i) {
            TField& field = fields_[i];
            if (field.Shape.Type) continue;
            // The nullable bit is taken off because shapes are kept and compared without it;
            // Relayout adds it again.
            field.Shape = TShape{expected->getType(&st, i) & ~1u, expected->getSubType(&st, i),
                                 expected->getScale(&st, i), expected->getCharSet(&st, i),
                                 expected->getLength(&st, i)};
            relayout = true;
        }
    }
    // A statement without parameters has nothing to bind, so its empty metadata is first built
    // here.
    if (relayout || !meta_) {
        // Only nulls were without a type: they are bound again after the move.
        std::vector<bool> nulls(fields_.size());
        // Noted beforehand because Relayout clears Bound on fields whose shape changed.
        for (std::size_t i = 0; i < fields_.size(); ++i) nulls[i] = fields_[i].Bound && fields_[i].Null;
        Relayout();
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            if (!nulls[i]) continue;
            fields_[i].Bound = fields_[i].Null = true;
            Put<std::int16_t>(buffer_.data() + nullOffsets_[i], -1);
        }
    }
    fb::Status st;
    // BlobContent is kept afterwards, so another run with the same values creates new blobs in its
    // own transaction.
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        const TField& field = fields_[i];
        if (field.Null || field.Shape.Type != SQL_BLOB) continue;
        ISC_QUAD id{};
        fb::Ref<Firebird::IBlob> blob(attachment->createBlob(&st, tx, &id, 0, nullptr));
        constexpr std::size_t kSegment = 32768;
        const std::string& data = field.BlobContent;
        // 80000 bytes go as segments of 32768, 32768 and 14464. Empty content writes no segment
        // and gives an empty blob.
        for (std::size_t pos = 0; pos < data.size(); pos += kSegment) {
            auto n = static_cast<unsigned>(std::min(kSegment, data.size() - pos));
            blob->putSegment(&st, n, data.data() + pos);
        }
        blob->close(&st);
        // A successful close has already released the blob, so the Ref must let go without
        // releasing it again. If an earlier call throws, the Ref still releases it.
        blob.Forget();
        Put(buffer_.data() + offsets_[i], id);
    }
}

}  // namespace quillon::firebird
