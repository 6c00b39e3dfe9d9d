#pragma once
// The service's event log. Entries go to one process-wide sink. The default sink on Linux, when
// stderr is the journal's stream (JOURNAL_STREAM), sends each entry to the journal once with the
// fields PRIORITY, MESSAGE, QUILLON_EVENT (the message number, "0x40000002") and
// SYSLOG_IDENTIFIER "ServiceQuillon". Otherwise it writes one line per entry on stderr with the
// journald priority prefix ("<6>" information, "<3>" error) and also hands the entry to syslog(3)
// with the ident "ServiceQuillon" where /dev/log exists (without it syslog drops entries silently).
// Tests install their own sink with SetEventLogSink.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillon::platform {

// Values of the Windows entry types, which the message identifiers' severities match.
enum class TEventType : std::uint16_t { Error = 1, Warning = 2, Information = 4 };

// Fields of an entry that say what it is about, by journal field name ("QUILLON_DB_ID" and the
// like): the journal files them with the entry; the other sinks have the text only.
using TEventFields = std::vector<std::pair<std::string, std::string>>;

class IEventLogSink {
public:
    virtual ~IEventLogSink() = default;
    // Called from any thread. `text` is the complete message and may hold line breaks.
    virtual void Write(TEventType type, std::uint32_t identifier, std::string_view text) = 0;
    // The same entry together with the one insertion string it was formatted from: the Windows
    // event log stores the identifier and the insertion and leaves the formatting to the viewer.
    virtual void WriteEntry(TEventType type, std::uint32_t identifier, std::string_view insertion,
                            std::string_view text) {
        (void)insertion;
        Write(type, identifier, text);
    }
    // The same with the entry's fields.
    virtual void WriteWithFields(TEventType type, std::uint32_t identifier, std::string_view insertion,
                                 std::string_view text, const TEventFields& fields) {
        (void)fields;
        WriteEntry(type, identifier, insertion, text);
    }
};

// Replaces the process-wide sink; nullptr restores the default sink.
void SetEventLogSink(std::shared_ptr<IEventLogSink> sink);

// Writes one entry to the current sink. Never throws: it is called from error handlers.
// `insertion` is the text that was put into the message table's "%1" to make `text`.
void WriteEventLog(TEventType type, std::uint32_t identifier, std::string_view text,
                   std::string_view insertion = {}, const TEventFields& fields = {}) noexcept;

// The default sink's stderr line, e.g. "<3>[0xC0000006] Error: ...\n". Line breaks and other
// control characters inside `text` become blanks, so an entry stays one line and a message can
// never forge a second entry.
std::string EventLogLine(TEventType type, std::uint32_t identifier, std::string_view text);

}  // namespace quillon::platform
