#include "remotedb/Json.h"

#include "dbaccess/Unicode.h"

namespace quillon::remotedb {

void TJsonWriter::BeforeValue() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (hasElements_.empty()) return;
    if (hasElements_.back()) text_ += ',';
    hasElements_.back() = true;
}

void TJsonWriter::BeginObject() {
    BeforeValue();
    text_ += '{';
    hasElements_.push_back(false);
}

void TJsonWriter::EndObject() {
    hasElements_.pop_back();
    text_ += '}';
}

void TJsonWriter::BeginArray() {
    BeforeValue();
    text_ += '[';
    hasElements_.push_back(false);
}

void TJsonWriter::EndArray() {
    hasElements_.pop_back();
    text_ += ']';
}

void TJsonWriter::Key(std::string_view name) {
    BeforeValue();
    WriteQuoted(name);
    text_ += ':';
    afterKey_ = true;
}

void TJsonWriter::String(std::string_view value) {
    BeforeValue();
    WriteQuoted(value);
}

void TJsonWriter::Integer(std::int64_t value) {
    BeforeValue();
    text_ += std::to_string(value);
}

void TJsonWriter::Boolean(bool value) {
    BeforeValue();
    text_ += value ? "true" : "false";
}

void TJsonWriter::WriteQuoted(std::string_view value) {
    static constexpr char hex[] = "0123456789ABCDEF";
    auto escapeByte = [this](char c) {
        text_ += "\\u00";
        text_ += hex[(static_cast<unsigned char>(c) >> 4) & 0x0F];
        text_ += hex[c & 0x0F];
    };
    text_ += '"';
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (static_cast<unsigned char>(c) >= 0x80) {
            // Text that is not UTF-8 is read as Latin-1, as everywhere else in the server, so the
            // document stays valid.
            const std::size_t length = dbaccess::Utf8SequenceLength(value, i);
            if (length == 0) {
                escapeByte(c);
            } else {
                text_.append(value.substr(i, length));
                i += length - 1;
            }
            continue;
        }
        switch (c) {
            case '"': text_ += "\\\""; break;
            case '\\': text_ += "\\\\"; break;
            case '\b': text_ += "\\b"; break;
            case '\t': text_ += "\\t"; break;
            case '\n': text_ += "\\n"; break;
            case '\f': text_ += "\\f"; break;
            case '\r': text_ += "\\r"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    escapeByte(c);
                } else {
                    text_ += c;
                }
        }
    }
    text_ += '"';
}

}  // namespace quillon::remotedb
