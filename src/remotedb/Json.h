#pragma once
// Compact JSON text (no spaces or line breaks) for the protocol's small JSON answers; strings
// are written as text/JsonText.h says.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::remotedb {

class TJsonWriter {
public:
    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    // A member name; the next value written belongs to it.
    void Key(std::string_view name);
    void String(std::string_view value);
    void Integer(std::int64_t value);
    void Boolean(bool value);

    const std::string& Text() const noexcept { return text_; }

private:
    void BeforeValue();
    void WriteQuoted(std::string_view value);

    std::string text_;
    std::vector<bool> hasElements_;  // per open object or array
    bool afterKey_ = false;
};

}  // namespace quillon::remotedb
