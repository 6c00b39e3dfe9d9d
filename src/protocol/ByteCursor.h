#pragma once
// TByteCursor: reads a body held whole in memory from front to back and checks every length
// against the bytes that are left, so it never reads past the body. What it finds wrong it hands
// as a TReadFault to the handler it was given; the handler raises the error of its side (the
// engine's quillon::Exception, the client's ECodecError) in that side's words. PutLengthPrefixed
// writes what ReadLengthPrefixed reads.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "common/Coding.h"

namespace quillon::protocol {

// A body that does not hold what it announces, in figures.
struct TReadFault {
    enum class TKind : std::uint8_t {
        Short,              // Count bytes wanted at Offset, only Left there
        NegativeLength,     // the length named What at Offset holds Value
        LengthBeyondEnd,    // the length named What at Offset holds Value, only Left bytes follow it
        NegativeArraySize,  // the batch form's array size is Value
        EntriesBeyondEnd,   // the record Name announces Value entries, only Left bytes follow it
    };
    TKind Kind = TKind::Short;
    const char* What = "";
    std::string_view Name = {};
    std::int64_t Value = 0;
    std::size_t Offset = 0;
    std::size_t Count = 0;
    std::size_t Left = 0;
};

// Raises its side's error for `fault`; it never returns.
using TFailHandler = void (*)(const TReadFault& fault);

class TByteCursor {
public:
    TByteCursor(std::string_view body, TFailHandler fail, std::size_t pos = 0) noexcept
        : body_(body), fail_(fail), pos_(pos) {}

    std::size_t Position() const noexcept { return pos_; }
    std::size_t Remaining() const noexcept { return body_.size() - pos_; }
    bool AtEnd() const noexcept { return pos_ == body_.size(); }

    std::string_view Take(std::size_t count) {
        if (count > Remaining())
            Fail({.Kind = TReadFault::TKind::Short, .Offset = pos_, .Count = count, .Left = Remaining()});
        const std::string_view bytes = body_.substr(pos_, count);
        pos_ += count;
        return bytes;
    }
    std::uint8_t ReadUInt8() { return static_cast<std::uint8_t>(Take(1)[0]); }
    std::int32_t ReadInt32() { return coding::DecodeFixed<std::int32_t>(Take(4).data()); }
    // An Int32 length, then that many bytes; `what` names the length in a fault.
    std::string_view ReadLengthPrefixed(const char* what) {
        const std::size_t at = pos_;
        const std::int32_t length = ReadInt32();
        if (length < 0) Fail({.Kind = TReadFault::TKind::NegativeLength, .What = what, .Value = length, .Offset = at});
        if (static_cast<std::size_t>(length) > Remaining())
            Fail({.Kind = TReadFault::TKind::LengthBeyondEnd, .What = what, .Value = length, .Offset = at,
                  .Left = Remaining()});
        return Take(static_cast<std::size_t>(length));
    }

    [[noreturn]] void Fail(const TReadFault& fault) const {
        fail_(fault);
        std::abort();  // a handler that returns breaks its contract
    }

private:
    std::string_view body_;
    TFailHandler fail_;
    std::size_t pos_;
};

// An Int32 length, then the bytes; false, with nothing appended, for more bytes than it can count.
[[nodiscard]] inline bool PutLengthPrefixed(std::string& out, std::string_view bytes) {
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return false;
    coding::PutFixed(out, static_cast<std::int32_t>(bytes.size()));
    out.append(bytes);
    return true;
}

}  // namespace quillon::protocol
