/*
 * Checks how user and password are taken from an Authorization header and how two secrets are
 * compared. The extraction runs through a table of header values, most of them broken in one way
 * each, and the comparison is tested for its result only, not for its timing.
 */
#include "http/BasicAuth.h"

#include <gtest/gtest.h>

namespace quillon::http {
namespace {

TWebRequest WithAuthorization(const std::string& value) {
    return TWebRequest("POST", "/", {{"Authorization", value}}, "", "");
}

TEST(BasicAuth, Extraction) {
    // The split is at the first colon, so "user:p:a:b" gives the password "p:a:b". Either part may
    // be empty, but the colon must be there.
    struct Case {
        std::string header;
        bool extracted;
        std::string user;
        std::string password;
    };
    const std::vector<Case> cases = {
        {"Basic dXNlcjpwYXNz", true, "user", "pass"},                  // user:pass
        {"basic dXNlcjpwYXNz", true, "user", "pass"},                  // scheme word in lower case
        {"BASIC dXNlcjpwOmE6Yg==", true, "user", "p:a:b"},             // user:p:a:b
        {"Basic OnNlY3JldA==", true, "", "secret"},                    // :secret
        {"Basic dXNlcjo=", true, "user", ""},                          // user:
        {"Basic w6R1c2VyOnDDpHNz", true, "\xC3\xA4user", "p\xC3\xA4ss"},  // UTF-8 text
        {"Basic dXNlcnBhc3M=", false, "", ""},                         // no colon
        {"Basic dXNlcjpwYXNz!", false, "", ""},                        // invalid character
        {"Basic dXNlcjpwYXN", false, "", ""},                          // length not a multiple of 4
        {"Basic dXNl=jpwYXNz", false, "", ""},                         // padding inside
        {"Basic  dXNlcjpwYXNz", false, "", ""},                        // extra blank
        {"Bearer dXNlcjpwYXNz", false, "", ""},                        // other scheme
        {"Basic", false, "", ""},
        {"", false, "", ""},
    };
    for (const auto& c : cases) {
        // Starting from "stale" shows that a failed extraction empties both outputs instead of
        // leaving old values in them.
        std::string user = "stale", password = "stale";
        EXPECT_EQ(ExtractBasicCredentials(WithAuthorization(c.header), user, password), c.extracted) << c.header;
        EXPECT_EQ(user, c.user) << c.header;
        EXPECT_EQ(password, c.password) << c.header;
    }
    // No header at all fails just like an empty one.
    std::string user, password;
    EXPECT_FALSE(ExtractBasicCredentials(TWebRequest("POST", "/", {}, "", ""), user, password));
}

TEST(BasicAuth, ConstantTimeEqualsIsExact) {
    EXPECT_TRUE(ConstantTimeEquals("", ""));
    EXPECT_TRUE(ConstantTimeEquals("pa:ss", "pa:ss"));
    EXPECT_FALSE(ConstantTimeEquals("pa:ss", "Pa:ss"));
    EXPECT_FALSE(ConstantTimeEquals("pass", "pass "));
    EXPECT_FALSE(ConstantTimeEquals("", "x"));
    // The explicit length keeps the NUL byte in the view, so this compares two bytes with one; a
    // comparison that stopped at NUL would call them equal.
    EXPECT_FALSE(ConstantTimeEquals(std::string_view("a\0", 2), "a"));
}

}  // namespace
}  // namespace quillon::http
