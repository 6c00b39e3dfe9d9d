/*
 * Checks the record writers and readers of the protocol against each other on bodies held in
 * strings. Cases builds labelled bodies with the writers and pairs each with a function that reads
 * it back and checks the values. One test reads the bodies whole and another reads them cut at
 * each shorter length, where a fault must come up. A last test feeds handmade bad bytes and
 * compares the fault's fields one by one. Raise turns a fault into an exception, so a read ends at
 * the first one.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "protocol/AnswerRecord.h"
#include "protocol/ParamRecord.h"

namespace {

using namespace quillon::protocol;
using namespace std::string_literals;

// The fault comes back to the test as an exception.
void Raise(const TReadFault& fault) { throw fault; }

// A body, and the reader that must take it apart to its last byte.
struct TRecordCase {
    std::string Label;
    std::string Body;
    std::function<void(TByteCursor&)> Read;
};

// EXPECT_TRUE does not stop the test, so after a failed write the bytes written so far are still
// returned and the read that follows may fail too.
std::string Written(const std::function<bool(std::string&)>& write) {
    std::string out;
    EXPECT_TRUE(write(out));
    return out;
}

std::vector<TRecordCase> Cases() {
    std::vector<TRecordCase> cases;
    {
        std::string body;
        EXPECT_TRUE(PutSql(body, "select :a, ?"));
        EXPECT_TRUE(PutParamHead(body, "a", 3));
        // The s suffix keeps the zero bytes. As a plain literal the value would end at the first
        // zero and hold one byte instead of four.
        EXPECT_TRUE(PutValueEntry(body, "\x07\0\0\0"s));
        // The empty name goes with the ? in the SQL, as the name a goes with :a.
        EXPECT_TRUE(PutParamHead(body, "", kCodeMemoUtf8));
        // A null entry can be given bytes too. The reader checks just the Null flag, but the
        // test's AtEnd check still requires that whatever was written for the entry has been
        // consumed.
        EXPECT_TRUE(PutNullEntry(body, "zz"));
        cases.push_back({"single form", body, [](TByteCursor& in) {
                             EXPECT_EQ(ReadSql(in), "select :a, ?");
                             const TParamHead a = ReadParamHead(in);
                             EXPECT_EQ(a.Name, "a");
                             EXPECT_EQ(a.Code, 3);
                             const TValueEntry seven = ReadValueEntry(in);
                             EXPECT_FALSE(seven.Null);
                             EXPECT_EQ(seven.Bytes, "\x07\0\0\0"s);
                             const TParamHead positional = ReadParamHead(in);
                             EXPECT_EQ(positional.Name, "");
                             EXPECT_EQ(positional.Code, kCodeMemoUtf8);
                             EXPECT_TRUE(ReadValueEntry(in).Null);
                         }});
    }
    {
        std::string body;
        EXPECT_TRUE(PutSql(body, ""));
        PutArraySize(body, 2);
        EXPECT_TRUE(PutParamHead(body, "b", 24));
        EXPECT_TRUE(PutValueEntry(body, "x"));
        EXPECT_TRUE(PutNullEntry(body));
        cases.push_back({"batch form", body, [](TByteCursor& in) {
                             EXPECT_EQ(ReadSql(in), "");
                             EXPECT_EQ(ReadArraySize(in), 2u);
                             // The array size read just before is passed in, because the reader
                             // checks that the bytes left can hold that many entries.
                             EXPECT_EQ(ReadBatchParamHead(in, 2).Name, "b");
                             EXPECT_EQ(ReadValueEntry(in).Bytes, "x");
                             EXPECT_TRUE(ReadValueEntry(in).Null);
                         }});
    }
    const TFieldDesc desc{"Größe", 37, 18, 4, true};
    cases.push_back({"field description", Written([&](std::string& out) { return PutFieldDesc(out, desc); }),
                     [desc](TByteCursor& in) {
                         std::int32_t length = 0;
                         std::string error;
                         // True stands for an ordinary length, which is then handed to the reader
                         // of the value; false stands for an error record, whose text is already
                         // in error.
                         ASSERT_TRUE(ReadLength(in, length, error));
                         EXPECT_EQ(ReadFieldDesc(in, length), desc);
                     }});
    {
        std::string row;
        PutNullValue(row);
        EXPECT_TRUE(PutValue(row, "abc"));
        // Returns a pointer to three bytes inside row for the caller to fill. Just the first is
        // set here, and the reader expects z followed by two zero bytes, so the room must come
        // zeroed.
        if (char* room = PutValueRoom(row, 3)) room[0] = 'z';
        // A size of 0 gives no room to fill, yet a length is still written: the reader finds a
        // fourth, empty value.
        EXPECT_EQ(PutValueRoom(row, 0), nullptr);
        cases.push_back({"row values", row, [](TByteCursor& in) {
                             std::string error;
                             // The first value was written as null and the last as empty, and both
                             // read back as an empty string, so this form does not tell them
                             // apart.
                             for (const std::string& expected : {""s, "abc"s, "z\0\0"s, ""s}) {
                                 std::int32_t length = 0;
                                 ASSERT_TRUE(ReadLength(in, length, error));
                                 EXPECT_EQ(ReadValue(in, length), expected);
                             }
                         }});
    }
    cases.push_back({"error record", Written([](std::string& out) { return PutErrorRecord(out, "Exception: nö"); }),
                     [](TByteCursor& in) {
                         std::int32_t length = 0;
                         std::string error;
                         EXPECT_FALSE(ReadLength(in, length, error));
                         // The marker stays in length, so a caller can see why the result was
                         // false.
                         EXPECT_EQ(length, kErrorRecordMarker);
                         EXPECT_EQ(error, "Exception: nö");
                     }});
    return cases;
}

TEST(ProtocolRecord, ReadersTakeWhatTheirWritersWrote) {
    for (const TRecordCase& c : Cases()) {
        SCOPED_TRACE(c.Label);
        TByteCursor in(c.Body, Raise);
        c.Read(in);
        // Catches a reader that takes too few bytes, which the value checks alone would miss.
        EXPECT_TRUE(in.AtEnd());
    }
}

TEST(ProtocolRecord, EveryCutIsAFaultWithinTheBody) {
    for (const TRecordCase& c : Cases()) {
        // Starts at an empty body and stops one byte short of the full one, so each pass has
        // something missing and must raise a fault.
        for (std::size_t size = 0; size < c.Body.size(); ++size) {
            SCOPED_TRACE(c.Label + " cut at " + std::to_string(size));
            TByteCursor in(std::string_view(c.Body).substr(0, size), Raise);
            try {
                // The checks inside Read also run on the values that lie before the cut, and these
                // must still come out right.
                c.Read(in);
                ADD_FAILURE() << "read a cut body";
            } catch (const TReadFault& fault) {
                // The offset may equal size, when the fault lies exactly at the end of the cut
                // body, but must not point past it.
                EXPECT_LE(fault.Offset, size);
                EXPECT_TRUE(fault.Kind == TReadFault::TKind::Short || fault.Kind == TReadFault::TKind::LengthBeyondEnd ||
                            fault.Kind == TReadFault::TKind::EntriesBeyondEnd);
            }
        }
    }
}

TEST(ProtocolRecord, FaultsCarryTheirFigures) {
    struct TFaultCase {
        std::string Label;
        std::string Body;
        std::function<void(TByteCursor&)> Read;
        TReadFault Expected;
    };
    // Lengths are little-endian, so FE FF FF FF is -2. In the batch case the head takes 4 + 1 + 1
    // = 6 bytes and leaves 9, too few for two entries, so an entry needs at least 5. Figures not
    // named in a case keep their defaults and are compared as well.
    const std::vector<TFaultCase> cases = {
        {"negative length", "\xFE\xFF\xFF\xFF"s, [](TByteCursor& in) { ReadSql(in); },
         {.Kind = TReadFault::TKind::NegativeLength, .What = "SQL length", .Value = -2}},
        {"length beyond the end", "\x05\0\0\0abc"s, [](TByteCursor& in) { ReadSql(in); },
         {.Kind = TReadFault::TKind::LengthBeyondEnd, .What = "SQL length", .Value = 5, .Left = 3}},
        {"negative array size", "\xFF\xFF\xFF\xFF"s, [](TByteCursor& in) { ReadArraySize(in); },
         {.Kind = TReadFault::TKind::NegativeArraySize, .Value = -1}},
        {"entries beyond the end", "\x01\0\0\0p\x03"s + std::string(9, '\0'),
         [](TByteCursor& in) { ReadBatchParamHead(in, 2); },
         {.Kind = TReadFault::TKind::EntriesBeyondEnd, .Name = "p", .Value = 2, .Offset = 6, .Left = 9}},
        {"negative error text length", "\xFE\xFF\xFF\xFF\xF0\xFF\xFF\xFF"s,
         [](TByteCursor& in) {
             // The body starts with -2, which ReadLength takes as the mark of an error record,
             // while ReadSql above faults on the same bytes. The fault here comes from the second
             // number, F0 FF FF FF, which is -16.
             std::int32_t length;
             std::string error;
             ReadLength(in, length, error);
         },
         {.Kind = TReadFault::TKind::NegativeLength, .What = "error text length", .Value = -16}},
        {"negative field name length", "", [](TByteCursor& in) { ReadFieldDesc(in, -3); },
         {.Kind = TReadFault::TKind::NegativeLength, .What = "field name length", .Value = -3}},
    };
    for (const TFaultCase& c : cases) {
        SCOPED_TRACE(c.Label);
        TByteCursor in(c.Body, Raise);
        try {
            c.Read(in);
            ADD_FAILURE() << "no fault";
        } catch (const TReadFault& fault) {
            EXPECT_EQ(fault.Kind, c.Expected.Kind);
            // What is a C string, so its text is compared and not the pointer.
            EXPECT_STREQ(fault.What, c.Expected.What);
            EXPECT_EQ(fault.Name, c.Expected.Name);
            EXPECT_EQ(fault.Value, c.Expected.Value);
            EXPECT_EQ(fault.Offset, c.Expected.Offset);
            EXPECT_EQ(fault.Left, c.Expected.Left);
        }
    }
}

}  // namespace
