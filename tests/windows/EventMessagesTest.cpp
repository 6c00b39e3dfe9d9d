// The message table that the executable carries for the event viewer, and the entries the
// service hands to the Windows event log (identifier plus the one insertion string).

#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "appserver/ModEvtlogConst.h"
#include "platform/EventLog.h"

namespace quillon::appserver {
namespace {

// The text the event viewer shows: the resource's message formatted with one insertion.
std::string ViewerText(std::uint32_t identifier, const wchar_t* insertion) {
    // With FORMAT_MESSAGE_ARGUMENT_ARRAY the last parameter is read as an array of pointer-sized
    // values, so the string goes in as an integer holding its address.
    const DWORD_PTR arguments[] = {reinterpret_cast<DWORD_PTR>(insertion)};
    wchar_t buffer[1024];
    // A null module name means the running executable, so the message table has to be linked into
    // the test program itself.
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, GetModuleHandleW(nullptr),
                       identifier, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), buffer, 1024,
                       reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(arguments)));
    if (length == 0) return "<FormatMessage failed: " + std::to_string(GetLastError()) + ">";
    std::string text;
    // Narrowing unit by unit suits the ASCII texts expected here; a character above 0xFF would
    // lose its high byte.
    for (DWORD i = 0; i < length; ++i) text += static_cast<char>(buffer[i]);
    return text;
}

TEST(EventMessagesTest, ResourceIsMessageTableOneInUsEnglish) {
    EXPECT_NE(FindResourceExW(nullptr, RT_MESSAGETABLE, MAKEINTRESOURCEW(1),
                              MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)),
              nullptr);
}

TEST(EventMessagesTest, ResourceTextsAreTheTextsTheServiceFormats) {
    const std::vector<std::pair<std::uint32_t, std::string>> expected = {
        {EVT_NO_ERROR, "No Error x\r\n"},
        {EVT_SERVICE_STOPPED, "The service was stopped. x \r\n"},
        {EVT_SERVICE_STARTED, "The service was started. x \r\n"},
        {EVT_MESSAGE, "x\r\n"},
        {EVT_REGISTRY_KEY_NOT_FOUND, "The registry - key 'x' could not be found\r\n"},
        {EVT_NO_MESSAGE_DEFINED, "No message defined - Error is: x\r\n"},
        {EVT_NETWORK_ERROR, "Network Error: x\r\n"},
        {EVT_ERROR, "Error: x\r\n"},
    };
    // Each text is built twice, by Windows from the resource and by FormatEventMessage, and both
    // have to match down to the last blank and line end.
    for (const auto& [identifier, text] : expected) {
        EXPECT_EQ(ViewerText(identifier, L"x"), text) << std::hex << identifier;
        EXPECT_EQ(FormatEventMessage(identifier, "x"), text) << std::hex << identifier;
    }
    // A search from position 0 backwards can match only at the very beginning, so 0 means the text
    // starts with the failure mark: the table has no message for this identifier.
    EXPECT_EQ(ViewerText(0xC0000008, L"x").rfind("<FormatMessage failed", 0), 0u);
}

TEST(EventMessagesTest, EntryCarriesIdentifierAndInsertionForTheViewer) {
    struct TEntrySink : platform::IEventLogSink {
        // LogMessage is expected to go through WriteEntry alone; a call here fails the test.
        void Write(platform::TEventType, std::uint32_t, std::string_view) override { ADD_FAILURE(); }
        void WriteEntry(platform::TEventType type, std::uint32_t identifier, std::string_view insertion,
                        std::string_view text) override {
            entries.push_back({type, identifier, std::string(insertion), std::string(text)});
        }
        struct TEntry {
            platform::TEventType type;
            std::uint32_t identifier;
            std::string insertion;
            std::string text;
        };
        std::vector<TEntry> entries;
    };
    const auto sink = std::make_shared<TEntrySink>();
    platform::SetEventLogSink(sink);
    LogMessage(platform::TEventType::Error, EVT_ERROR, "Cannot load fbclient.dll");
    LogMessage(platform::TEventType::Information, EVT_SERVICE_STARTED, "");
    // Done before the checks, because a failing ASSERT_EQ leaves the test at once and would skip
    // it. The local shared pointer keeps the entries readable afterwards.
    platform::SetEventLogSink(nullptr);

    ASSERT_EQ(sink->entries.size(), 2u);
    EXPECT_EQ(sink->entries[0].type, platform::TEventType::Error);
    EXPECT_EQ(sink->entries[0].identifier, EVT_ERROR);
    EXPECT_EQ(sink->entries[0].insertion, "Cannot load fbclient.dll");
    // The sink's text comes without the CR LF that FormatEventMessage leaves at the end.
    EXPECT_EQ(sink->entries[0].text, "Error: Cannot load fbclient.dll");
    EXPECT_EQ(sink->entries[1].insertion, "");
    // The blanks on both sides of the empty insertion remain, hence two at the end.
    EXPECT_EQ(sink->entries[1].text, "The service was started.  ");
}

}  // namespace
}  // namespace quillon::appserver
