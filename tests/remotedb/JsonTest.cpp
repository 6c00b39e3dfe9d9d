#include "remotedb/Json.h"

#include <gtest/gtest.h>

namespace quillon::remotedb {
namespace {

TEST(JsonTest, StringEscaping) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", R"("plain")"},
        {"\"", R"("\"")"},
        {"\\", R"("\\")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\x00", 1), R"("\u0000")"},
        {"\x01\x1f", R"("\u0001\u001F")"},
        {"\x0b", R"("\u000B")"},
        {"a/b", R"("a/b")"},
        {"\x7f", "\"\x7f\""},
        {"\xC3\xA4\xE2\x82\xAC", "\"\xC3\xA4\xE2\x82\xAC\""},
        // Bytes that are no UTF-8 are read as Latin-1: a lone lead or continuation byte, a cut
        // sequence, an overlong form, an encoded surrogate; the valid sequence after them stays.
        {"\xff\xfe", R"("\u00FF\u00FE")"},
        {"a\x80" "b", R"("a\u0080b")"},
        {"\xC3", R"("\u00C3")"},
        {"\xE2\x82" "x", R"("\u00E2\u0082x")"},
        {"\xC0\xAF", R"("\u00C0\u00AF")"},
        {"\xED\xA0\x80", R"("\u00ED\u00A0\u0080")"},
        {"\xE9\xC3\xA4", "\"\\u00E9\xC3\xA4\""},
    };
    for (const auto& [input, expected] : cases) {
        TJsonWriter json;
        json.String(input);
        EXPECT_EQ(json.Text(), expected);
    }
}

TEST(JsonTest, CompactStructure) {
    TJsonWriter json;
    json.BeginArray();
    json.BeginObject();
    json.Key("a");
    json.Integer(-3);
    json.Key("b");
    json.Boolean(false);
    json.Key("c");
    json.BeginObject();
    json.EndObject();
    json.EndObject();
    json.BeginArray();
    json.EndArray();
    json.Boolean(true);
    json.EndArray();
    EXPECT_EQ(json.Text(), R"([{"a":-3,"b":false,"c":{}},[],true])");
}

}  // namespace
}  // namespace quillon::remotedb
