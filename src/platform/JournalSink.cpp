// The default event-log sink on Linux: journald lines on stderr, and syslog where it listens.

#include <syslog.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <system_error>

#include "platform/DefaultEventLogSink.h"

namespace quillon::platform {

namespace {

constexpr const char* kSyslogIdent = "ServiceQuillon";

class TJournalSink final : public IEventLogSink {
public:
    TJournalSink() {
        std::error_code ec;
        useSyslog_ = std::filesystem::exists("/dev/log", ec);
        if (useSyslog_) openlog(kSyslogIdent, LOG_PID, LOG_DAEMON);
    }

    void Write(TEventType type, std::uint32_t identifier, std::string_view text) override {
        const std::string line = EventLogLine(type, identifier, text);
        std::lock_guard lock(mutex_);
        // One write per line keeps lines whole even when other code writes to stderr.
        for (std::size_t done = 0; done < line.size();) {
            const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        if (useSyslog_) {
            const int priority = type == TEventType::Error     ? LOG_ERR
                                 : type == TEventType::Warning ? LOG_WARNING
                                                               : LOG_INFO;
            syslog(priority, "[%s] %s", EventIdentifierText(identifier).c_str(), OneLine(text).c_str());
        }
    }

private:
    std::mutex mutex_;
    bool useSyslog_ = false;
};

}  // namespace

std::shared_ptr<IEventLogSink> MakeDefaultEventLogSink() { return std::make_shared<TJournalSink>(); }

}  // namespace quillon::platform
