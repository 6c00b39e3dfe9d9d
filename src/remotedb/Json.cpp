/*
 * Appends JSON to one string, with a stack holding one flag per open object or array to place the
 * commas. Begin and end calls must pair up, since ending pops that stack unchecked.
 */
#include "remotedb/Json.h"

#include "text/JsonText.h"

namespace quillon::remotedb {

// Writing members a and b with values 1 and 2 gives {"a":1,"b":2}: each value follows its key
// without a comma, and the second key finds the flag set and adds one.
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

void TJsonWriter::WriteQuoted(std::string_view value) { text::AppendJsonString(text_, value); }

}  // namespace quillon::remotedb
