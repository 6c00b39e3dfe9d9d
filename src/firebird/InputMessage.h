#pragma once
// TInputMessage: the input message of one statement, one field per parameter marker.
//
// A value is written straight into the message buffer when it is bound. The message types follow
// the values' kinds (the parameter's type decides where the kind alone is ambiguous: memo or
// blob, date or time), so the server converts them to the types the statement expects. The
// metadata is built again only when a field's type changes; a text field keeps the larger
// capacity it had, so the rows of a batch reuse one metadata. A null takes the type its field
// already has, or the statement's own type for that marker. Blob contents are kept until the
// statement runs, when the blobs are created in its transaction.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dbaccess/FieldType.h"
#include "dbaccess/Variant.h"
#include "firebird/FirebirdApi.h"

namespace quillon::firebird {

class TInputMessage {
public:
    struct TValue {
        std::size_t Field;
        dbaccess::TFieldType Type;
        const dbaccess::Variant* Value;  // Empty or Null bind a null
    };

    // `fieldCount` unbound fields.
    void Reset(std::size_t fieldCount);
    std::size_t FieldCount() const noexcept { return fields_.size(); }
    bool IsBound(std::size_t field) const { return fields_.at(field).Bound; }

    // Binds the values in order; texts go in character set `textCharSet`. When a value cannot be sent (an invalid date, say), the values
    // before it are bound and the error is raised.
    void Bind(const std::vector<TValue>& values, unsigned textCharSet);

    // Makes the message ready for a run in `tx`: nulls without a type take `expected`'s (the
    // statement's input metadata), and the blobs are created. Every field must be bound.
    void Complete(Firebird::IAttachment* attachment, Firebird::ITransaction* tx,
                  Firebird::IMessageMetadata* expected);
    Firebird::IMessageMetadata* Metadata() const noexcept { return meta_.get(); }
    std::uint8_t* Buffer() noexcept { return buffer_.data(); }

    TInputMessage() = default;
    TInputMessage(const TInputMessage& other);
    TInputMessage& operator=(const TInputMessage& other);
    TInputMessage(TInputMessage&&) noexcept = default;
    TInputMessage& operator=(TInputMessage&&) noexcept = default;

private:
    // How the message carries one field; Type 0 while unknown.
    struct TShape {
        unsigned Type = 0;
        int SubType = 0;
        int Scale = 0;
        unsigned CharSet = 0;
        unsigned Length = 0;
        bool operator==(const TShape&) const = default;
    };
    struct TField {
        TShape Shape;
        bool Bound = false;
        bool Null = false;
        std::string BlobContent;  // written as a blob when the statement runs
    };

    // A value as its field takes it, worked out by one look at the value's kind: the field's shape
    // and the bytes to write, fixed-width ones converted already, texts and bytes by reference.
    struct TPlaced {
        TShape Shape;
        bool Null = false;
        std::array<std::uint8_t, 8> Fixed{};  // the first Shape.Length bytes of a fixed-width field
        std::string_view Bytes;               // a varying text's or a blob's content
        std::string Digits;                   // a decimal too long for a scaled integer, as text
    };

    static TShape LayoutShape(const TShape& shape) noexcept;
    // `current`: the shape the field has (a null keeps it, a text or decimal that fits keeps it).
    void Place(const TValue& value, const TShape& current, TPlaced& placed) const;
    void Write(std::size_t field, const TPlaced& placed);
    // Builds the metadata for the fields' shapes and moves the bound values into the new buffer.
    void Relayout();

    std::vector<TField> fields_;
    unsigned textCharSet_ = 4;
    std::vector<TShape> layout_;  // the shapes meta_ was built with
    fb::Ref<Firebird::IMessageMetadata> meta_;
    std::vector<unsigned> offsets_;
    std::vector<unsigned> nullOffsets_;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace quillon::firebird
