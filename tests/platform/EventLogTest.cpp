/*
 * Checks how event log entries are formatted and where they go. EventLogLine is tried alone, then
 * WriteEventLog with a recording sink, a throwing sink and the default one, whose output is caught
 * by pointing stderr at a file. The sink is shared by the whole process and a null pointer brings
 * back the default, so tests that change it depend on its being reset.
 */
#include "platform/EventLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/RecordingSink.h"

namespace quillon::platform {
namespace {

TEST(EventLogTest, LineFormat) {
    EXPECT_EQ(EventLogLine(TEventType::Error, 0xC0000006, "Error: refused"),
              "<3>[0xC0000006] Error: refused\n");
    // Blanks at the end of a message are kept; only line breaks and tabs are replaced, with "\r\n"
    // giving a single blank.
    EXPECT_EQ(EventLogLine(TEventType::Information, 0x40000002, "The service was started.  "),
              "<6>[0x40000002] The service was started.  \n");
    // A message never spans or forges lines.
    EXPECT_EQ(EventLogLine(TEventType::Error, 0xC0000006, "Error: a\r\n-b\n<6>[0x40000002] c\td"),
              "<3>[0xC0000006] Error: a -b <6>[0x40000002] c d\n");
}

TEST(EventLogTest, InjectedSinkGetsEveryEntryFromAnyThread) {
    test::TRecordingSinkScope log;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 25; ++i) WriteEventLog(TEventType::Error, 0xC0000006, std::to_string(t));
        });
    // All threads must be done before the last entry is written, or it might not be at the back. 4
    // threads with 25 entries and this one make 101.
    for (auto& thread : threads) thread.join();
    WriteEventLog(TEventType::Information, 0x40000007, "text\nas given");
    const auto entries = log.Entries();
    ASSERT_EQ(entries.size(), 101u);
    EXPECT_EQ(entries.back().Type, TEventType::Information);
    EXPECT_EQ(entries.back().Identifier, 0x40000007u);
    // A sink gets the text with its line feed; flattening belongs to the line format.
    EXPECT_EQ(entries.back().Text, "text\nas given");
}

TEST(EventLogTest, ThrowingSinkDoesNotEscape) {
    struct TThrowing : IEventLogSink {
        void Write(TEventType, std::uint32_t, std::string_view) override { throw std::runtime_error("x"); }
    };
    SetEventLogSink(std::make_shared<TThrowing>());
    EXPECT_NO_THROW(WriteEventLog(TEventType::Error, 0xC0000006, "lost"));
    SetEventLogSink(nullptr);
}

// Points stderr at a file while it lives.
class TStderrCapture {
public:
    // The process id keeps test processes that run at the same time from sharing a file.
    TStderrCapture() : file_(std::filesystem::temp_directory_path() / ("quillon-stderr-" + std::to_string(getpid()))) {
        // Text still buffered belongs to the old target and must leave before the descriptor
        // changes.
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        const int fd = open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDERR_FILENO);
        // Descriptor 2 now refers to the same open file, so this one is no longer needed.
        close(fd);
    }
    ~TStderrCapture() {
        Restore();
        std::filesystem::remove(file_);
    }
    std::string Finish() {
        Restore();
        std::ifstream in(file_);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    void Restore() {
        // Finish and the destructor both come here; after the first call saved_ is -1 and the
        // second does nothing.
        if (saved_ < 0) return;
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
    }
    std::filesystem::path file_;
    int saved_ = -1;
};

TEST(EventLogTest, DefaultSinkWritesOneLineToStderr) {
    SetEventLogSink(nullptr);
    TStderrCapture capture;
    WriteEventLog(TEventType::Error, 0xC0000006, "Error: first\nsecond");
    WriteEventLog(TEventType::Information, 0x40000002, "The service was started.  ");
    EXPECT_EQ(capture.Finish(),
              "<3>[0xC0000006] Error: first second\n"
              "<6>[0x40000002] The service was started.  \n");
}

}  // namespace
}  // namespace quillon::platform
