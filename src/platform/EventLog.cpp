#include "platform/EventLog.h"

#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace quillon::platform {

namespace {

constexpr const char* kSyslogIdent = "ServiceQuillon";

// Folds every run of control characters into one blank.
std::string OneLine(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool inBreak = false;
    for (char c : text) {
        const bool control = static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
        if (control) {
            if (!inBreak) out += ' ';
        } else {
            out += c;
        }
        inBreak = control;
    }
    return out;
}

std::string IdentifierText(std::uint32_t identifier) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(identifier));
    return buf;
}

class TDefaultSink final : public IEventLogSink {
public:
    TDefaultSink() {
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
            const int priority = type == TEventType::Error ? LOG_ERR : type == TEventType::Warning ? LOG_WARNING : LOG_INFO;
            syslog(priority, "[%s] %s", IdentifierText(identifier).c_str(), OneLine(text).c_str());
        }
    }

private:
    std::mutex mutex_;
    bool useSyslog_ = false;
};

struct TSinkSlot {
    std::mutex mutex;
    std::shared_ptr<IEventLogSink> sink;
};

TSinkSlot& Slot() {
    static TSinkSlot slot;
    return slot;
}

std::shared_ptr<IEventLogSink> DefaultSink() {
    static const auto sink = std::make_shared<TDefaultSink>();
    return sink;
}

}  // namespace

std::string EventLogLine(TEventType type, std::uint32_t identifier, std::string_view text) {
    return (type == TEventType::Error ? "<3>[" : type == TEventType::Warning ? "<4>[" : "<6>[") + IdentifierText(identifier) + "] " +
           OneLine(text) + "\n";
}

void SetEventLogSink(std::shared_ptr<IEventLogSink> sink) {
    std::lock_guard lock(Slot().mutex);
    Slot().sink = std::move(sink);
}

void WriteEventLog(TEventType type, std::uint32_t identifier, std::string_view text) noexcept {
    try {
        std::shared_ptr<IEventLogSink> sink;
        {
            std::lock_guard lock(Slot().mutex);
            sink = Slot().sink;
        }
        if (!sink) sink = DefaultSink();
        sink->Write(type, identifier, text);
    } catch (...) {
        // The log is the last resort for reporting; a failing sink has nowhere left to report to.
    }
}

}  // namespace quillon::platform
