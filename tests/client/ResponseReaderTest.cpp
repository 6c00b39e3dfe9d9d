/*
 * Feeds hand-built response bodies to the response decoder and checks the fields, rows and error
 * text that come out. The small helpers at the top assemble the wire records, and the shared
 * constants join them into two fields and two rows that several tests extend or cut. Further tests
 * cover truncated bodies, lengths far beyond the data, and the conversion of raw value bytes to
 * typed values.
 */
#include "client/ResponseReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "client/RequestBody.h"

namespace quillon::client {
namespace {

using namespace std::string_literals;

std::string Length(std::int32_t n) { return wire::Int32(n); }
std::string Field(const std::string& name, std::uint8_t type, std::int32_t precision, std::int32_t size,
                  bool required) {
    return Length(static_cast<std::int32_t>(name.size())) + name + static_cast<char>(type) +
           wire::Int32(precision) + wire::Int32(size) + static_cast<char>(required ? 1 : 0);
}
std::string Value(const std::string& bytes) { return Length(static_cast<std::int32_t>(bytes.size())) + bytes; }
// A length of -2 announces an error, whose text follows as an ordinary value. For the text x this
// gives nine bytes: four for the marker, four for the length 1 and the letter.
std::string ErrorRecord(const std::string& text) { return Length(-2) + Value(text); }

const std::string kFields = Field("ID", dbaccess::ftInteger, 0, 4, true) + Field("NAME", dbaccess::ftString, 0, 10, false);
const std::string kRow1 = Value(wire::Int32(-7)) + Value("abc");
// An empty value is a length of zero with no bytes behind it, so the row still has two columns.
const std::string kRow2 = Value(wire::Int32(8)) + Value("");

TEST(ResponseReader, FieldsSeparatorRowsAndErrorRecord) {
    // The length -1 ends the field descriptions; what follows is read as rows, two values each
    // because two fields were described.
    const TDecodedResponse whole = DecodeFieldsData(kFields + Length(-1) + kRow1 + kRow2);
    ASSERT_EQ(whole.Fields.size(), 2u);
    EXPECT_EQ(whole.Fields[0], (TFieldDesc{"ID", dbaccess::ftInteger, 0, 4, true}));
    EXPECT_EQ(whole.Fields[1], (TFieldDesc{"NAME", dbaccess::ftString, 0, 10, false}));
    ASSERT_EQ(whole.Rows.size(), 2u);
    EXPECT_EQ(whole.Rows[0][0].AsInt32(), -7);
    EXPECT_EQ(whole.Rows[0][1].AsText8(), "abc");
    EXPECT_TRUE(whole.Rows[1][1].Bytes.empty());
    EXPECT_FALSE(whole.Error);

    // An error record may stand where any length is expected; a row it cuts short is dropped.
    const TDecodedResponse cut = DecodeFieldsData(kFields + Length(-1) + kRow1 + Value(wire::Int32(8)) +
                                                  ErrorRecord("lost connection"));
    // The second row had its ID of 8 but met the error where the length of NAME was due, so only
    // the first row remains.
    EXPECT_EQ(cut.Rows.size(), 1u);
    EXPECT_EQ(cut.Error, "lost connection");

    // Here the error stands where the length of the next field name would be, and the field read
    // before it is kept.
    const TDecodedResponse early = DecodeFields(Field("ID", dbaccess::ftInteger, 0, 4, true) + ErrorRecord("bad"));
    EXPECT_EQ(early.Fields.size(), 1u);
    EXPECT_EQ(early.Error, "bad");
}

TEST(ResponseReader, BodyEndingInsideARecordIsAnError) {
    const std::string body = kFields + Length(-1) + kRow1;
    // The fields take 34 bytes (16 for ID, 18 for NAME) and the separator four, so a cut at 38
    // leaves a complete result with no rows.
    const std::size_t separatorEnd = kFields.size() + 4;
    // Of the 53 bytes, each shorter length from 1 to 52 is tried, except the complete one at 38.
    for (std::size_t size = 1; size < body.size(); ++size) {
        if (size == separatorEnd) continue;  // a result without rows ends here
        EXPECT_THROW(DecodeFieldsData(body.substr(0, size)), ECodecError) << "cut at " << size;
    }
    // Six bytes hold the -2 marker and half of the length of the error text.
    EXPECT_THROW(DecodeData(ErrorRecord("x").substr(0, 6), 1), ECodecError);
}

// A body handed out as it would arrive, remembering the most room the reader offered for it.
class TWatchedSource final : public TByteSource {
public:
    explicit TWatchedSource(std::string_view bytes) : bytes_(bytes) {}
    // Notes the requested size before passing the call on, since the room offered shows how much
    // buffer the reader had set up, whatever the number of bytes returned.
    std::size_t Read(char* out, std::size_t size) override {
        largestRoom = std::max(largestRoom, size);
        return bytes_.Read(out, size);
    }
    std::size_t largestRoom = 0;

private:
    TMemorySource bytes_;
};

TEST(ResponseReader, AnnouncedLengthBeyondTheBodyFailsWithoutTakingItsMemory) {
    // This is the largest positive 32-bit length, so it cannot be taken for one of the negative
    // markers and must fail for lack of data.
    const std::string huge = Length(0x7FFFFFFF);
    struct TCase {
        const char* Label;
        std::string Body;
        bool Fields;  // read as "fields", else as rows of two columns
    };
    const TCase cases[] = {
        {"field name", huge + "ID", true},
        {"row value", Value(wire::Int32(1)) + huge + "abc", false},
        {"error text", Length(-2) + huge + "lost", false},
    };
    for (const auto& c : cases) {
        TWatchedSource source(c.Body);
        TResponseReader reader(source);
        TWireRow row;
        // The exception is caught by hand so that its message can be checked as well; reaching
        // ADD_FAILURE means nothing was thrown.
        try {
            if (c.Fields) reader.ReadFieldDescs(false);
            else reader.ReadRow(2, row);
            ADD_FAILURE() << c.Label << ": no error";
        } catch (const ECodecError& e) {
            EXPECT_NE(std::string(e.what()).find("2147483647 bytes announced"), std::string::npos)
                << c.Label << ": " << e.what();
        }
        // The reader may ask for at most 1 MiB at a time, although about 2 GiB were announced.
        EXPECT_LE(source.largestRoom, 1u << 20) << c.Label;
    }
}

TEST(ResponseReader, ValuesDecodeLittleEndianAndRefuseShortBytes) {
    EXPECT_EQ(TWireValue{"\xFE\xFF"s}.AsInt16(), -2);
    EXPECT_EQ(TWireValue{wire::Int64(-5000000000)}.AsInt64(), -5000000000);
    EXPECT_EQ(TWireValue{wire::Double(0.25)}.AsDouble(), 0.25);
    EXPECT_EQ(TWireValue{wire::Bcd("-12.50")}.AsBcdText(), "-12.50");
    // The appended bytes are a zero UTF-16 unit and the letter x; the text must end at the zero,
    // so the x does not appear.
    EXPECT_EQ(TWireValue{wire::Utf16LE("Grüße") + "\0\0x\0"s}.AsUtf16Text(), "Grüße");
    const dbaccess::TSQLTimeStamp ts{2024, 2, 29, 23, 59, 58, 123};
    EXPECT_EQ(TWireValue{wire::TimeStamp(ts)}.AsTimeStamp(), ts);

    // Each conversion wants its own width: three bytes are too few for an Int32, and four too few
    // for a Double.
    EXPECT_THROW(TWireValue{"\x01\x02\x03"s}.AsInt32(), ECodecError);
    EXPECT_THROW(TWireValue{wire::Int32(1)}.AsDouble(), ECodecError);
    EXPECT_THROW(TWireValue{std::string(33, '\0')}.AsBcd(), ECodecError);
    // Decimal records that hold no decimal: too many digits, more places than digits, a nibble
    // that is no digit.
    const std::string decimal = wire::Bcd("-12.50");  // precision 4, scale 2, digits 1 2 5 0
    // One byte is changed at a time in 04 82 12 50: precision becomes 65, scale becomes 5 for 4
    // digits, and the second and third digits become 10 and 15, alone or in turn with their byte.
    for (const auto& [offset, byte] : std::vector<std::pair<std::size_t, char>>{
             {0, '\x41'}, {1, '\x85'}, {2, '\x1A'}, {3, '\xF0'}}) {
        std::string bytes = decimal;
        bytes[offset] = byte;
        EXPECT_THROW(TWireValue{bytes}.AsBcdText(), ECodecError) << "byte " << offset;
    }
    // One byte short of the 16 that a timestamp takes.
    EXPECT_THROW(TWireValue{std::string(15, '\0')}.AsTimeStamp(), ECodecError);
}

}  // namespace
}  // namespace quillon::client
