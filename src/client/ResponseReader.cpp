/*
 * Turns a stream of answer bytes into field descriptions and rows through one sliding buffer, then
 * gives typed views of the raw values. Each length, description and value is taken through
 * TArrivingBytes, where Buffer makes the bytes present and Take hands them out. An error record
 * sets error_, after which ReadFieldDescs and ReadRow read nothing more. Descriptions come before
 * rows, because a row has no count of its own and is cut by the number of fields.
 */
#include "client/ResponseReader.h"

#include <algorithm>
#include <cstring>

#include "common/Coding.h"
#include "protocol/Wire.h"
#include "text/Unicode.h"

namespace quillon::client {

using namespace quillon::dbaccess;

namespace {

constexpr std::size_t kReadBlock = 65536;
constexpr std::size_t kKeptBuffer = 1 << 20;

// The bytes of a value at `offset`, once it is known that `count` of them are there.
const char* Checked(const std::string& bytes, std::size_t offset, std::size_t count) {
    // Only a lower bound: surplus bytes are ignored, while a null value, having no bytes, raises
    // ECodecError in each numeric accessor. A 10-byte value read by AsTimeStamp passes at offset 8
    // (8 + 2 = 10) and fails at offset 10, which needs 12.
    if (bytes.size() < offset + count)
        throw ECodecError("value of " + std::to_string(bytes.size()) + " bytes is too short for " +
                          std::to_string(offset + count));
    return bytes.data() + offset;
}

template <class T>
T FromLittleEndian(const std::string& bytes, std::size_t offset = 0) {
    return coding::DecodeFixed<T>(Checked(bytes, offset, sizeof(T)));
}

}  // namespace

std::int16_t TWireValue::AsInt16() const { return FromLittleEndian<std::int16_t>(Bytes); }
std::int32_t TWireValue::AsInt32() const { return FromLittleEndian<std::int32_t>(Bytes); }
std::int64_t TWireValue::AsInt64() const { return FromLittleEndian<std::int64_t>(Bytes); }
double TWireValue::AsDouble() const { return coding::DecodeDouble(Checked(Bytes, 0, sizeof(double))); }

TBcd TWireValue::AsBcd() const {
    if (Bytes.size() != 34) throw ECodecError("a decimal record has 34 bytes, not " + std::to_string(Bytes.size()));
    TBcd bcd;
    bcd.Precision = static_cast<std::uint8_t>(Bytes[0]);
    bcd.SignSpecialPlaces = static_cast<std::uint8_t>(Bytes[1]);
    std::memcpy(bcd.Fraction.data(), Bytes.data() + 2, bcd.Fraction.size());
    // Each fraction byte holds two digits, so this bound must come before the loop below, which
    // would otherwise ask Digit for positions past the end of Fraction.
    if (bcd.Precision > 2 * bcd.Fraction.size() || bcd.Scale() > bcd.Precision)
        throw ECodecError("a decimal record of precision " + std::to_string(bcd.Precision) + " and scale " +
                          std::to_string(bcd.Scale()) + " is no decimal");
    for (int i = 0; i < bcd.Precision; ++i)
        if (bcd.Digit(i) > 9) throw ECodecError("a decimal record holds a non-digit at digit " + std::to_string(i + 1));
    return bcd;
}

std::string TWireValue::AsBcdText() const { return BcdToString(AsBcd()); }

std::string TWireValue::AsUtf16Text() const {
    std::u16string units;
    // The test on i + 1 leaves out an odd last byte: 5 bytes give the units at 0 and 2, and the
    // fifth is dropped.
    for (std::size_t i = 0; i + 1 < Bytes.size(); i += 2) {
        const auto unit = FromLittleEndian<char16_t>(Bytes, i);
        if (unit == 0) break;
        units.push_back(unit);
    }
    return text::Utf16ToUtf8(units);
}

std::string TWireValue::AsText8() const {
    const std::string_view bytes(Bytes);
    // Without a zero byte find gives npos, and substr then takes the whole value.
    return text::Latin1ToUtf8(bytes.substr(0, bytes.find('\0')));
}

TSQLTimeStamp TWireValue::AsTimeStamp() const {
    return TSQLTimeStamp{FromLittleEndian<std::int16_t>(Bytes, 0),   FromLittleEndian<std::uint16_t>(Bytes, 2),
                         FromLittleEndian<std::uint16_t>(Bytes, 4),  FromLittleEndian<std::uint16_t>(Bytes, 6),
                         FromLittleEndian<std::uint16_t>(Bytes, 8),  FromLittleEndian<std::uint16_t>(Bytes, 10),
                         FromLittleEndian<std::uint32_t>(Bytes, 12)};
}

// bytes_ keeps a reference to *memory_, so memory_ has to stay declared before bytes_ in the
// class: members are initialised in that order.
TResponseReader::TResponseReader(std::string_view body)
    : memory_(std::make_unique<TMemorySource>(body)), bytes_(*memory_) {}

// Makes `count` unread bytes contiguous from pos_ on. When it gives false, the bytes that did
// arrive stay unread in the buffer, and Take counts them for its message. Anything but the quick
// return may move or reallocate the buffer, which ends the life of views from Take.
bool TResponseReader::TArrivingBytes::Buffer(std::size_t count) {
    if (end_ - pos_ >= count) return true;
    // What was read goes; a large value's room is not kept for the rest of the answer.
    std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
    end_ -= pos_;
    consumed_ += pos_;
    pos_ = 0;
    // Shrinks only when the next request is small too, so a run of large values does not give up
    // and regain its room each time. The unread bytes number end_ by now, and the new size never
    // falls below that.
    if (buffer_.size() > kKeptBuffer && count < kKeptBuffer) {
        buffer_.resize(std::max(end_, kReadBlock));
        buffer_.shrink_to_fit();
    }
    while (end_ < count) {
        // Room for at least one block ahead, but never more than twice what has arrived: a length
        // the body announces cannot make the reader take memory that the body does not fill. The
        // room is kept between reads, so it is cleared once, not once per read.
        const std::size_t room = end_ + std::max(kReadBlock, std::min(count - end_, end_));
        // For a count of 1,000,000 and reads that fill the room, the sizes are 65,536, 131,072,
        // 262,144, 524,288 and then exactly 1,000,000. A read may fetch bytes beyond `count`; they
        // wait in the buffer for later calls.
        if (buffer_.size() < room) buffer_.resize(room);
        const std::size_t got = source_.Read(buffer_.data() + end_, buffer_.size() - end_);
        if (got == 0) return false;
        end_ += got;
    }
    return true;
}

// After a failed Buffer pos_ is 0 and consumed_ has moved on, so their sum is still the body
// offset of the piece that was asked for.
std::string_view TResponseReader::TArrivingBytes::Take(std::size_t count) {
    if (!Buffer(count))
        throw ECodecError("response ends inside a record at offset " + std::to_string(consumed_ + pos_) + ": " +
                          std::to_string(count) + " bytes announced, " + std::to_string(end_ - pos_) +
                          " left");
    const std::string_view bytes = std::string_view(buffer_).substr(pos_, count);
    pos_ += count;
    return bytes;
}

// The answer readers report a negative length only; a body that ends too soon fails in Take.
void TResponseReader::TArrivingBytes::Fail(const protocol::TReadFault& fault) {
    throw ECodecError(std::string("negative ") + fault.What + " " + std::to_string(fault.Value));
}

// Can wait on the source, since the end is known only once a read brings nothing.
bool TResponseReader::AtEnd() { return !bytes_.Buffer(1); }

bool TResponseReader::ReadLength(std::int32_t& length) {
    std::string text;
    if (protocol::ReadLength(bytes_, length, text)) return true;
    error_ = std::move(text);
    return false;
}

std::vector<TFieldDesc> TResponseReader::ReadFieldDescs(bool untilSeparator) {
    std::vector<TFieldDesc> fields;
    while (!error_) {
        // With untilSeparator the end of the body is no valid stop, so the loop goes on to
        // ReadLength, which raises ECodecError there.
        if (AtEnd() && !untilSeparator) break;
        std::int32_t nameLength = 0;
        if (!ReadLength(nameLength)) break;
        if (untilSeparator && nameLength == protocol::kFieldsDataSeparator) {
            separator_ = true;
            break;
        }
        fields.push_back(protocol::ReadFieldDesc(bytes_, nameLength));
    }
    return fields;
}

bool TResponseReader::ReadRow(std::size_t fieldCount, TWireRow& row) {
    // Clearing first leaves the row empty on each false return and makes a row that ReadRows has
    // moved from usable again.
    row.clear();
    if (error_ || AtEnd()) return false;
    // A row of no fields would take no bytes, so the loop below would report success forever
    // without advancing. Only an error record may follow here.
    if (fieldCount == 0) {
        std::int32_t length = 0;
        if (ReadLength(length)) throw ECodecError("row data for a result without fields");
        return false;
    }
    for (std::size_t i = 0; i < fieldCount; ++i) {
        std::int32_t length = 0;
        if (!ReadLength(length)) {
            row.clear();
            return false;
        }
        // The value gets its own string because bytes from Take last only until the next call,
        // which the following field makes.
        row.push_back(TWireValue{std::string(protocol::ReadValue(bytes_, length))});
    }
    return true;
}

namespace {

void ReadRows(TResponseReader& reader, TDecodedResponse& response, std::size_t fieldCount) {
    TWireRow row;
    while (reader.ReadRow(fieldCount, row)) response.Rows.push_back(std::move(row));
    // Rows read before an error record stay in the response beside the error.
    response.Error = reader.Error();
}

}  // namespace

TDecodedResponse DecodeFields(std::string_view body) {
    TResponseReader reader(body);
    TDecodedResponse response;
    response.Fields = reader.ReadFieldDescs(false);
    response.Error = reader.Error();
    return response;
}

// The body does not tell its column count, so `fieldCount` must be right. Six values read with 2
// give three rows; with 4 the second row runs out of bytes and raises ECodecError.
TDecodedResponse DecodeData(std::string_view body, std::size_t fieldCount) {
    TResponseReader reader(body);
    TDecodedResponse response;
    ReadRows(reader, response, fieldCount);
    return response;
}

TDecodedResponse DecodeFieldsData(std::string_view body) {
    TResponseReader reader(body);
    TDecodedResponse response;
    response.Fields = reader.ReadFieldDescs(true);
    response.Separator = reader.SeparatorSeen();
    // After an error among the descriptions the field list is incomplete, so no rows are tried.
    if (!reader.Error()) ReadRows(reader, response, response.Fields.size());
    response.Error = reader.Error();
    return response;
}

}  // namespace quillon::client
