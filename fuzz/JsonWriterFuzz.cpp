// The administration list written from texts of any bytes (a client id is whatever a client sent):
// the document always parses as JSON (RFC 8259, strict UTF-8) with a small parser of its own
// here, and every string in it reads back as the text it was written from, each byte that starts
// no valid UTF-8 sequence taken as the Latin-1 character of that number.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "Utf8Check.h"
#include "remotedb/RemoteDBApi.h"

using quillon::fuzz::StrictSequenceLength;
using quillon::remotedb::TDatabaseDTO;

namespace {

void AppendUtf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// What a string written from `bytes` must read back as.
std::string Expected(std::string_view bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size();) {
        // Length 0 means that no valid sequence starts here. Only that one byte is then converted,
        // and the next is tried afresh: "a" followed by 0xFF becomes "a", 0xC3, 0xBF.
        const std::size_t length = StrictSequenceLength(bytes, i);
        if (length == 0) {
            AppendUtf8(out, static_cast<unsigned char>(bytes[i]));
            ++i;
        } else {
            out.append(bytes.substr(i, length));
            i += length;
        }
    }
    return out;
}

// A strict JSON reader that aborts on anything the grammar does not allow and collects the
// decoded strings (member names included) in document order.
class TJsonCheck {
public:
    // Only a view is kept, so the text must outlive the reader.
    explicit TJsonCheck(std::string_view text) : text_(text) {}

    std::vector<std::string> Strings() {
        SkipBlanks();
        Value(0);
        SkipBlanks();
        // Anything but blanks after the single top-level value is an error.
        if (pos_ != text_.size()) std::abort();
        return strings_;
    }

private:
    // Returns '\0' at the end, which a NUL byte in the text would also give; where the difference
    // matters, callers compare pos_ with the size.
    char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    void Expect(char c) {
        if (Peek() != c || pos_ >= text_.size()) std::abort();
        ++pos_;
    }
    void SkipBlanks() {
        while (pos_ < text_.size() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) ++pos_;
    }
    void Literal(std::string_view word) {
        // substr shortens at the end of the text, so a cut-off "tru" compares unequal and aborts.
        if (text_.substr(pos_, word.size()) != word) std::abort();
        pos_ += word.size();
    }

    void Value(int depth) {
        // Bounds the recursion through Members and Elements, so deeply nested input aborts here
        // instead of exhausting the stack.
        if (depth > 64) std::abort();
        switch (Peek()) {
            case '{': Members(depth); break;
            case '[': Elements(depth); break;
            case '"': strings_.push_back(String()); break;
            case 't': Literal("true"); break;
            case 'f': Literal("false"); break;
            case 'n': Literal("null"); break;
            // Also reached at the end of the text or on a stray character, where Digits finds no
            // digit and aborts.
            default: Number();
        }
    }

    void Members(int depth) {
        Expect('{');
        SkipBlanks();
        if (Peek() == '}') {
            ++pos_;
            return;
        }
        while (true) {
            SkipBlanks();
            // The name is stored before its value is read, which gives the name, value order that
            // the expected list is built in.
            strings_.push_back(String());
            SkipBlanks();
            Expect(':');
            SkipBlanks();
            Value(depth + 1);
            SkipBlanks();
            if (Peek() == '}') break;
            // After a comma the loop requires another name, so a trailing comma as in {"a":1,}
            // aborts when String meets the brace.
            Expect(',');
        }
        ++pos_;
    }

    void Elements(int depth) {
        Expect('[');
        SkipBlanks();
        if (Peek() == ']') {
            ++pos_;
            return;
        }
        while (true) {
            SkipBlanks();
            // After a comma a closing bracket ends up in Number and aborts, so [1,] is refused.
            Value(depth + 1);
            SkipBlanks();
            if (Peek() == ']') break;
            Expect(',');
        }
        ++pos_;
    }

    void Number() {
        if (Peek() == '-') ++pos_;
        // A leading zero stands alone: in 012 only the 0 is consumed, and the caller then aborts
        // on the 1, where it expects a separator, a closing bracket or the end.
        if (Peek() == '0') {
            ++pos_;
        } else {
            Digits();
        }
        if (Peek() == '.') {
            ++pos_;
            Digits();
        }
        if (Peek() == 'e' || Peek() == 'E') {
            ++pos_;
            if (Peek() == '+' || Peek() == '-') ++pos_;
            Digits();
        }
    }

    void Digits() {
        const std::size_t start = pos_;
        while (Peek() >= '0' && Peek() <= '9') ++pos_;
        // At least one digit is required, which refuses "-", "1." and "1e".
        if (pos_ == start) std::abort();
    }

    // Reads exactly four hex digits in either case, most significant first: 00e9 gives 14 * 16 + 9
    // = 233. The end of the text yields no digit and aborts.
    std::uint32_t Hex4() {
        std::uint32_t value = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = Peek();
            int digit = -1;
            if (c >= '0' && c <= '9') digit = c - '0';
            if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
            if (digit < 0) std::abort();
            value = value * 16 + static_cast<std::uint32_t>(digit);
            ++pos_;
        }
        return value;
    }

    // Returns the decoded bytes, with escapes resolved, so an escaped character and the same one
    // written raw compare equal.
    std::string String() {
        Expect('"');
        std::string out;
        while (true) {
            if (pos_ >= text_.size()) std::abort();
            const auto c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"') break;
            // JSON allows control characters inside a string only in escaped form.
            if (c < 0x20) std::abort();
            if (c >= 0x80) {
                // Multi-byte sequences are checked and copied whole, so no continuation byte is
                // ever looked at as a start.
                const std::size_t length = StrictSequenceLength(text_, pos_);
                if (length == 0) std::abort();
                out.append(text_.substr(pos_, length));
                pos_ += length;
                continue;
            }
            ++pos_;
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            const char escape = Peek();
            // At the end of the text this steps one past it, but the '\0' from Peek then falls to
            // the default case and aborts before anything more is read.
            ++pos_;
            switch (escape) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    const std::uint32_t unit = Hex4();
                    // The writer escapes single bytes only; a surrogate would need its pair.
                    if (unit >= 0xD800 && unit <= 0xDFFF) std::abort();
                    AppendUtf8(out, unit);
                    break;
                }
                default: std::abort();
            }
        }
        ++pos_;
        return out;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::vector<std::string> strings_;
};

std::string_view NextLine(std::string_view& input) {
    const auto end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // Four lines to a database: id, last access, client id, client address.
    std::vector<TDatabaseDTO> databases;
    std::vector<std::string> expected;
    // Each round removes at least one byte, so the loop ends. Lines that are missing at the end
    // read as empty: the input "a" gives one database with id "a" and three empty texts.
    while (!input.empty()) {
        TDatabaseDTO dto;
        dto.FId = NextLine(input);
        dto.FLastAccess = NextLine(input);
        dto.FClientId = NextLine(input);
        dto.FClientIP = NextLine(input);
        // The two flags run through all four combinations: index 0 has both, 1 neither, 2 only
        // connected, 3 only the transaction.
        dto.FConnected = databases.size() % 2 == 0;
        dto.FInTransaction = databases.size() % 3 == 0;
        // The expected list must follow the document's member order exactly. True and false are
        // not strings, so the flags below add only their names.
        for (const std::string& text : {std::string("Id"), Expected(dto.FId), std::string("LastAccess"),
                                        Expected(dto.FLastAccess)})
            expected.push_back(text);
        // An empty client id must be left out together with its name, while the other texts are
        // expected even when empty.
        if (!dto.FClientId.empty()) {
            expected.push_back("ClientId");
            expected.push_back(Expected(dto.FClientId));
        }
        expected.push_back("ClientIP");
        expected.push_back(Expected(dto.FClientIP));
        expected.push_back("Connected");
        // This member is expected only when the flag is set, unlike "Connected", which is there
        // for either value.
        if (dto.FInTransaction) expected.push_back("InTransaction");
        databases.push_back(std::move(dto));
    }
    const std::string document = quillon::remotedb::DatabaseListJson(databases);
    // Comparing the whole list also catches missing, extra or reordered members. Empty input
    // leaves it empty, so the document must then parse and hold no string at all.
    if (TJsonCheck(document).Strings() != expected) std::abort();
    return 0;
}
