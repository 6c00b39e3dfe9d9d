// The default event-log sink on Linux. Under systemd, with stderr connected to the journal, each
// entry goes to the journal once, with fields of its own; otherwise journald lines on stderr, and
// syslog where it listens.

#include <sys/stat.h>
#include <sys/uio.h>
#include <syslog.h>
// The source position of the sink's own call says nothing about an entry.
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "platform/DefaultEventLogSink.h"

namespace quillon::platform {

namespace {

constexpr const char* kSyslogIdent = "ServiceQuillon";
// EventPriority gives syslog's own numbers.
static_assert(LOG_ERR == 3 && LOG_WARNING == 4 && LOG_INFO == 6);

// systemd names the stream it connected as "device:inode" in JOURNAL_STREAM; a stderr that was
// redirected since is not the journal's.
bool StderrIsJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    unsigned long long device = 0;
    unsigned long long inode = 0;
    if (!stream || std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
    struct stat status {};
    if (::fstat(STDERR_FILENO, &status) != 0) return false;
    return status.st_dev == device && status.st_ino == inode;
}

bool SendToJournal(int priority, std::uint32_t identifier, std::string_view text, const TEventFields& fields) {
    std::vector<std::string> entries = {"MESSAGE=" + std::string(text), "PRIORITY=" + std::to_string(priority),
                                        "QUILLON_EVENT=" + EventIdentifierText(identifier),
                                        std::string("SYSLOG_IDENTIFIER=") + kSyslogIdent};
    for (const auto& [name, value] : fields) entries.push_back(name + "=" + value);
    std::vector<iovec> parts;
    parts.reserve(entries.size());
    for (auto& entry : entries) parts.push_back({entry.data(), entry.size()});
    return sd_journal_sendv(parts.data(), static_cast<int>(parts.size())) >= 0;
}

class TJournalSink final : public IEventLogSink {
public:
    TJournalSink() : journal_(StderrIsJournal()) {
        std::error_code ec;
        // The journal reads /dev/log as well: under it, syslog would file every entry twice.
        useSyslog_ = !journal_ && std::filesystem::exists("/dev/log", ec);
        if (useSyslog_) openlog(kSyslogIdent, LOG_PID, LOG_DAEMON);
    }

    void Write(TEventType type, std::uint32_t identifier, std::string_view text) override {
        WriteWithFields(type, identifier, text, text, {});
    }

    void WriteWithFields(TEventType type, std::uint32_t identifier, std::string_view, std::string_view text,
                         const TEventFields& fields) override {
        const int priority = EventPriority(type);
        if (journal_ && SendToJournal(priority, identifier, text, fields)) return;
        // Not under the journal, or it refused the entry: the line on stderr keeps it.
        const std::string line = EventLogLine(type, identifier, text);
        std::lock_guard lock(mutex_);
        // One write per line keeps lines whole even when other code writes to stderr.
        for (std::size_t done = 0; done < line.size();) {
            const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        if (useSyslog_)
            syslog(priority, "[%s] %s", EventIdentifierText(identifier).c_str(), OneLine(text).c_str());
    }

private:
    std::mutex mutex_;
    bool journal_;
    bool useSyslog_ = false;
};

}  // namespace

std::shared_ptr<IEventLogSink> MakeDefaultEventLogSink() { return std::make_shared<TJournalSink>(); }

}  // namespace quillon::platform
