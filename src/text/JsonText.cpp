/*
 * Writes the JSON string in one pass over the bytes: ASCII is handled by a switch, while a byte
 * from 0x80 up goes to Utf8SequenceLength, which settles whether a whole sequence is copied or a
 * single byte is escaped.
 */
#include "text/JsonText.h"

#include "text/Unicode.h"

namespace quillon::text {

void AppendJsonString(std::string& out, std::string_view value) {
    static constexpr char hex[] = "0123456789ABCDEF";
    const auto escapeByte = [&out](char c) {
        out += "\\u00";
        out += hex[(static_cast<unsigned char>(c) >> 4) & 0x0F];
        out += hex[c & 0x0F];
    };
    out += '"';
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        // The cast matters where char is signed: 0xC3 would be negative there and would miss this
        // branch.
        if (static_cast<unsigned char>(c) >= 0x80) {
            const std::size_t length = Utf8SequenceLength(value, i);
            if (length == 0) {
                escapeByte(c);
            } else {
                out.append(value.substr(i, length));
                // The loop's own ++i takes the last step, so a two-byte sequence such as C3 B6
                // moves i by 1 here and by 1 there.
                i += length - 1;
            }
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    escapeByte(c);
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

}  // namespace quillon::text
