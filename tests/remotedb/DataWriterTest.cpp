/*
 * Feeds the data writer from an in-memory dataset and checks the bytes it puts into a stream. The
 * fake dataset owns the row number, and its fields look up their current value through a pointer
 * to it, so Next moves all of them at once. Some tests compare raw bytes, others decode the stream
 * with the client's decoder, which ties both ends to one format. Fields can be told to raise on a
 * chosen row, to show what is left in the stream when a value fails and an error record follows.
 */
#include "protocol/Wire.h"
#include "remotedb/DataWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "client/RequestBody.h"
#include "client/ResponseReader.h"
#include "common/Exception.h"

namespace {

using namespace quillon::dbaccess;
using quillon::TMemoryStream;
using quillon::client::TFieldDesc;
namespace client = quillon::client;
namespace wire = quillon::client::wire;

// A field whose current value is given per row: Null, Bytes for a blob, or the bytes GetData copies
// (fewer than DataSize to show that the writer zeroes its buffer).
class TFakeField final : public TDBField {
public:
    TFakeField(TFieldDef def, bool blob, std::int32_t dataSize) : def_(std::move(def)), blob_(blob), size_(dataSize) {}

    const TFieldDef& Def() const override { return def_; }
    bool IsNull() const override { return Current().IsNull(); }
    bool IsBlob() const override { return blob_; }
    std::int32_t DataSize() const override { return size_; }
    void GetData(std::uint8_t* buffer) const override {
        // An empty FailingRow equals no row number, so a field raises just when a test has set
        // one. The second argument is the kind that later stands before the message in the error
        // record.
        if (FailingRow == *Row) throw quillon::Exception("conversion failed", "EDatabaseError");
        const TBytes& bytes = Current().As<TBytes>();
        // Copies the smaller of the two sizes and leaves the rest of the buffer as it was, so
        // zeros at the end of a written value must come from the writer.
        std::memcpy(buffer, bytes.data(), std::min(bytes.size(), static_cast<std::size_t>(size_)));
    }
    TBytes BlobContent() const override { return Current().As<TBytes>(); }
    Variant Value() const override { return Current(); }

    std::vector<Variant> Rows;
    // Points to the dataset's row number and is set by AddField. It must be set before a value is
    // asked for, since Current reads through it.
    const std::size_t* Row = nullptr;
    std::optional<std::size_t> FailingRow;  // GetData raises on this row

private:
    const Variant& Current() const { return Rows.at(*Row); }

    TFieldDef def_;
    bool blob_;
    std::int32_t size_;
};

class TFakeDataset final : public TDBDataset {
public:
    void Open() override { row_ = 0; }
    void Close() override {}
    bool Active() const override { return true; }
    // The first field's row count decides for the whole dataset, so the fields need equally long
    // lists: a shorter one makes Rows.at throw. A dataset without fields is at its end from the
    // start.
    bool Eof() const override { return fields_.empty() || row_ >= fields_[0]->Rows.size(); }
    void Next() override { ++row_; }
    bool HasFieldDefs() const override { return true; }
    void BuildFieldDefs() override {}
    const std::vector<TFieldDef>& FieldDefs() const override { return defs_; }
    std::size_t FieldCount() const override { return fields_.size(); }
    TDBField& Field(std::size_t index) override { return *fields_.at(index); }

    void AddDef(TFieldDef def) { defs_.push_back(std::move(def)); }
    // Registers the definition and the field together, in the same order. The returned reference
    // stays valid when more fields are added, because the vector holds pointers and the field
    // itself does not move.
    TFakeField& AddField(TFieldDef def, bool blob, std::int32_t dataSize, std::vector<Variant> rows) {
        AddDef(def);
        fields_.push_back(std::make_unique<TFakeField>(std::move(def), blob, dataSize));
        fields_.back()->Rows = std::move(rows);
        // The field keeps the address of row_, so the dataset must stay where it is for as long as
        // its fields are used.
        fields_.back()->Row = &row_;
        return *fields_.back();
    }

private:
    std::vector<TFieldDef> defs_;
    std::vector<std::unique_ptr<TFakeField>> fields_;
    std::size_t row_ = 0;
};

TFieldDef Def(std::string name, TFieldType type, std::int32_t precision = 0, std::int32_t size = 0) {
    TFieldDef def;
    def.Name = std::move(name);
    def.DataType = type;
    def.Precision = precision;
    def.Size = size;
    return def;
}

TBytes B(std::string_view s) { return TBytes(s.begin(), s.end()); }

// Builds a byte string from numbers, where negative ones give the high bytes: -1 becomes FF and -2
// becomes FE.
std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

TEST(DataWriter, FieldDescriptionsSkipUnknownAndHiddenDefinitions) {
    TFakeDataset dataset;
    TFieldDef id = Def("ID", ftInteger, 0, 0);
    id.Required = true;
    dataset.AddDef(id);
    dataset.AddDef(Def("nothing", ftUnknown));
    TFieldDef hidden = Def("secret", ftString, 0, 10);
    hidden.Hidden = true;
    dataset.AddDef(hidden);
    TFieldDef adt = Def("ADRESSE", ftADT);
    // With a size of 0 the child count is sent as the size, so 3 is expected for this field. The
    // next definition has a size of its own, and its 7 wins over the 3.
    adt.ChildCount = 3;
    dataset.AddDef(adt);
    TFieldDef sized = Def("sized", ftADT, 0, 7);
    sized.ChildCount = 3;
    dataset.AddDef(sized);
    dataset.AddDef(Def("Größe", ftFMTBcd, 18, 4));

    TMemoryStream out;
    quillon::remotedb::WriteFieldDefs(out, dataset);

    // The first description byte by byte; the rest through the client decoder.
    EXPECT_EQ(out.Bytes().substr(0, 16), Bytes({2, 0, 0, 0, 'I', 'D', 3, 0, 0, 0, 0, 0, 0, 0, 0}) + "\x01");
    const auto decoded = client::DecodeFields(out.Bytes());
    const std::vector<TFieldDesc> expected = {
        {"ID", ftInteger, 0, 0, true},
        {"ADRESSE", ftADT, 0, 3, false},
        {"sized", ftADT, 0, 7, false},
        {"Größe", ftFMTBcd, 18, 4, false},
    };
    EXPECT_EQ(decoded.Fields, expected);
    EXPECT_FALSE(decoded.Error);
}

TEST(DataWriter, RowValuesFollowTheirFieldKind) {
    TFakeDataset dataset;
    // A null is written as length 0 without bytes, the same as the empty blob after it.
    dataset.AddField(Def("n", ftInteger), false, 4, {Variant::Null()});
    dataset.AddField(Def("empty blob", ftBlob), true, 0, {B("")});
    dataset.AddField(Def("blob", ftBlob), true, 0, {B(std::string_view("x\0y", 3))});
    dataset.AddField(Def("size 0", ftBytes), false, 0, {B("ignored")});
    // A negative data size goes out as the length itself, here four FF bytes, and no data follows.
    // Size 0 drops the value in the same way.
    dataset.AddField(Def("size -1", ftBytes), false, -1, {B("ignored")});
    // The value is written at its full data size of 11: three bytes copied from abc and eight
    // zeros.
    dataset.AddField(Def("text", ftString, 0, 10), false, 11, {B("abc")});

    TMemoryStream out;
    quillon::remotedb::WriteRow(out, dataset);

    const std::string expected = Bytes({0, 0, 0, 0}) + Bytes({0, 0, 0, 0}) + Bytes({3, 0, 0, 0, 'x', 0, 'y'}) +
                                 Bytes({0, 0, 0, 0}) + Bytes({-1, -1, -1, -1}) +
                                 Bytes({11, 0, 0, 0, 'a', 'b', 'c', 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(out.Bytes(), expected);
}

TEST(DataWriter, RowsAreWrittenUntilTheEnd) {
    TFakeDataset dataset;
    dataset.AddField(Def("i", ftInteger), false, 4,
                     {B(wire::Int32(1)), Variant::Null(), B(wire::Int32(-7))});
    // Two UTF-16 units and a terminator make 2 * 2 + 2 = 6 bytes. The one-letter value still takes
    // 6 bytes on the wire, and the decoder's text ends at its terminator.
    dataset.AddField(Def("w", ftWideString, 0, 2), false, 6,
                     {B(wire::Utf16LE("ab")), B(wire::Utf16LE("ä")), Variant::Null()});

    TMemoryStream out;
    quillon::remotedb::WriteRows(out, dataset);
    // WriteRows moves the dataset forward itself and leaves it at the end, so a second call would
    // find no rows.
    EXPECT_TRUE(dataset.Eof());

    const auto decoded = client::DecodeData(out.Bytes(), 2);
    ASSERT_EQ(decoded.Rows.size(), 3u);
    EXPECT_EQ(decoded.Rows[0][0].AsInt32(), 1);
    EXPECT_EQ(decoded.Rows[0][1].AsUtf16Text(), "ab");
    EXPECT_EQ(decoded.Rows[1][0].Bytes, "");
    EXPECT_EQ(decoded.Rows[1][1].AsUtf16Text(), "ä");
    EXPECT_EQ(decoded.Rows[1][1].Bytes.size(), 6u);
    EXPECT_EQ(decoded.Rows[2][0].AsInt32(), -7);
    EXPECT_EQ(decoded.Rows[2][1].Bytes, "");
}

TEST(DataWriter, NoRowsWriteNothing) {
    TFakeDataset dataset;
    dataset.AddField(Def("i", ftInteger), false, 4, {});
    TMemoryStream out;
    quillon::remotedb::WriteRows(out, dataset);
    EXPECT_EQ(out.Bytes(), "");
}

TEST(DataWriter, OpenFieldsLayoutDecodesWithItsSeparator) {
    TFakeDataset dataset;
    dataset.AddField(Def("NAME", ftString, 0, 3), false, 4, {B("ab"), B("xyz")});
    dataset.AddField(Def("AMOUNT", ftFMTBcd, 5, 2), false, 34, {B(wire::Bcd("-123.45")), Variant::Null()});

    TMemoryStream out;
    quillon::remotedb::WriteFieldDefs(out, dataset);
    // Stands where the next description would begin and tells the decoder that rows follow.
    out.WriteInt32(quillon::protocol::kFieldsDataSeparator);
    quillon::remotedb::WriteRows(out, dataset);

    const auto decoded = client::DecodeFieldsData(out.Bytes());
    ASSERT_EQ(decoded.Fields.size(), 2u);
    EXPECT_EQ(decoded.Fields[1], (TFieldDesc{"AMOUNT", ftFMTBcd, 5, 2, false}));
    ASSERT_EQ(decoded.Rows.size(), 2u);
    EXPECT_EQ(decoded.Rows[0][0].AsText8(), "ab");
    EXPECT_EQ(decoded.Rows[0][1].AsBcdText(), "-123.45");
    EXPECT_EQ(decoded.Rows[1][0].AsText8(), "xyz");
    EXPECT_EQ(decoded.Rows[1][1].Bytes, "");
    EXPECT_FALSE(decoded.Error);

    // An error record where a description would begin ends the answer.
    TMemoryStream failed;
    // Without any description before it, the decoder must still recognise the error record and
    // return its text with an empty field list.
    quillon::remotedb::WriteError(failed, quillon::Exception("no such table"));
    const auto error = client::DecodeFieldsData(failed.Bytes());
    EXPECT_TRUE(error.Fields.empty());
    EXPECT_EQ(error.Error, "Exception: no such table");
}

TEST(DataWriter, AFailingValueLeavesTheBodyAtALength) {
    TFakeDataset dataset;
    dataset.AddField(Def("i", ftInteger), false, 4, {B(wire::Int32(5))});
    dataset.AddField(Def("bad", ftInteger), false, 4, {B(wire::Int32(6))}).FailingRow = 0;

    TMemoryStream out;
    try {
        // The first field has a good value and the second raises, so the call fails in the middle
        // of the row.
        quillon::remotedb::WriteRow(out, dataset);
        FAIL() << "the failing field did not raise";
    } catch (const quillon::Exception& e) {
        // Works just because the stream ends between values: the decoder expects a length next and
        // finds the error mark. After half a value, the mark would be read as data.
        quillon::remotedb::WriteError(out, e);
    }
    const auto decoded = client::DecodeData(out.Bytes(), 2);
    EXPECT_TRUE(decoded.Rows.empty());
    EXPECT_EQ(decoded.Error, "EDatabaseError: conversion failed");
}

TEST(DataWriter, ARowIsWrittenWholeOrNotAtAll) {
    TFakeDataset dataset;
    dataset.AddField(Def("i", ftInteger), false, 4, {B(wire::Int32(1)), B(wire::Int32(2))});
    dataset.AddField(Def("b", ftBlob), true, 0, {B("xy"), B("z")});
    // The first row succeeds in full. In the second, two good values come before the one that
    // raises, and neither of them may reach the stream.
    dataset.AddField(Def("bad", ftInteger), false, 4, {B(wire::Int32(3)), B(wire::Int32(4))}).FailingRow = 1;

    TMemoryStream out;
    try {
        quillon::remotedb::WriteRows(out, dataset);
        FAIL() << "the failing field did not raise";
    } catch (const quillon::Exception& e) {
        quillon::remotedb::WriteError(out, e);
    }
    // Each value is its length and then its bytes: 4 and the number 1, 2 and xy, 4 and the number
    // 3.
    const std::string firstRow = wire::Int32(4) + wire::Int32(1) + wire::Int32(2) + "xy" + wire::Int32(4) + wire::Int32(3);
    const std::string error = "EDatabaseError: conversion failed";
    // The error record is -2 as four bytes, then the length of the text, then the text. It follows
    // the first row directly.
    EXPECT_EQ(out.Bytes(), firstRow + Bytes({-2, -1, -1, -1}) + wire::Int32(static_cast<std::int32_t>(error.size())) + error);
}

TEST(DataWriter, ErrorRecordCarriesKindAndMessage) {
    // An exception without a kind of its own is written as Exception, and so is a plain
    // runtime_error, while out_of_range becomes ERangeError.
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[] { throw quillon::Exception("Typ für Feld 'p' ist unbekannt"); }, "Exception: Typ für Feld 'p' ist unbekannt"},
        {[] { throw quillon::Exception("lock conflict", "EIBNativeException"); }, "EIBNativeException: lock conflict"},
        {[] { throw std::out_of_range("index 3"); }, "ERangeError: index 3"},
        {[] { throw std::runtime_error("plain"); }, "Exception: plain"},
    };
    for (const auto& [raise, text] : cases) {
        SCOPED_TRACE(text);
        TMemoryStream out;
        try {
            raise();
        } catch (const std::exception& e) {
            // The reference has the base type, so the kind has to be found from the object that
            // was really thrown.
            quillon::remotedb::WriteError(out, e);
        }
        // The length counts bytes and not letters, so an umlaut in UTF-8 adds two.
        const std::string expected = Bytes({-2, -1, -1, -1}) + wire::Int32(static_cast<std::int32_t>(text.size())) + text;
        EXPECT_EQ(out.Bytes(), expected);
    }
}

}  // namespace
