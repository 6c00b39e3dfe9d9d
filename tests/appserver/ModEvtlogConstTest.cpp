/*
 * Checks how an event identifier and an insertion text become a message, and what of it reaches
 * the log. The first test covers the text table directly; the second sends messages through
 * LogMessage and reads them back from a recording sink.
 */
#include "appserver/ModEvtlogConst.h"

#include <gtest/gtest.h>

#include "platform/RecordingSink.h"

namespace quillon::appserver {
namespace {

TEST(ModEvtlogConstTest, FormatsThroughTheTable) {
    const struct {
        std::uint32_t id;
        std::string_view insertion;
        std::string_view text;
    } cases[] = {
        {0x40000000, "x", "No Error x\r\n"},
        {0x40000001, "", "The service was stopped.  \r\n"},
        {0x40000002, "", "The service was started.  \r\n"},
        {0x40000007, "plain", "plain\r\n"},
        {0xC0000003, "Key", "The registry - key 'Key' could not be found\r\n"},
        {0xC0000004, "oops", "No message defined - Error is: oops\r\n"},
        {0xC0000005, "Webserver is not Active", "Network Error: Webserver is not Active\r\n"},
        {0xC0000006, "100% %1 kept", "Error: 100% %1 kept\r\n"},
        {0x12345678, "unknown id", "unknown id"},
    };
    // An inserted text is not expanded again, so "100% %1 kept" comes out as it went in. An
    // identifier outside the table gives the bare insertion without a line end.
    for (const auto& c : cases) EXPECT_EQ(FormatEventMessage(c.id, c.insertion), c.text) << std::hex << c.id;
}

TEST(ModEvtlogConstTest, LogMessageWritesTheTextWithoutItsLineEnd) {
    test::TRecordingSinkScope log;
    LogMessage(platform::TEventType::Error, EVT_ERROR, "refused\nsecond line");
    LogMessage(platform::TEventType::Information, EVT_SERVICE_STARTED, "");
    // Just the closing CR LF is cut: the line break inside "refused\nsecond line" and the two
    // trailing blanks of the start message stay.
    ASSERT_EQ(log.Entries().size(), 2u);
    EXPECT_EQ(log.Entries()[0].Type, platform::TEventType::Error);
    EXPECT_EQ(log.Entries()[0].Identifier, 0xC0000006u);
    EXPECT_EQ(log.Entries()[0].Text, "Error: refused\nsecond line");
    EXPECT_EQ(log.Entries()[1].Type, platform::TEventType::Information);
    EXPECT_EQ(log.Entries()[1].Text, "The service was started.  ");
}

}  // namespace
}  // namespace quillon::appserver
