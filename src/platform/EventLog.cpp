/*
 * Sends event-log entries to one process-wide sink and holds the text helpers that sinks share.
 * WriteEventLog takes the sink from a mutex-guarded slot, turns to the default sink when the slot
 * is empty, and passes fields along only when there are some. EventLogLine joins priority,
 * identifier and folded text into one line.
 */
#include "platform/EventLog.h"

#include "platform/DefaultEventLogSink.h"

#include <cstdio>
#include <mutex>
#include <system_error>

namespace quillon::platform {

// Folds every run of control characters into one blank.
std::string OneLine(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool inBreak = false;
    for (char c : text) {
        // Without the cast, a signed char would make UTF-8 bytes from 0x80 up negative and so
        // count them as control characters.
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

std::string EventIdentifierText(std::uint32_t identifier) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(identifier));
    return buf;
}

namespace {

struct TSinkSlot {
    std::mutex mutex;
    std::shared_ptr<IEventLogSink> sink;
};

TSinkSlot& Slot() {
    static TSinkSlot slot;
    return slot;
}

std::shared_ptr<IEventLogSink> DefaultSink() {
    // Built on the first entry that finds no installed sink; if building throws, the next call
    // tries again.
    static const std::shared_ptr<IEventLogSink> sink = MakeDefaultEventLogSink();
    return sink;
}

}  // namespace

int EventPriority(TEventType type) { return type == TEventType::Error ? 3 : type == TEventType::Warning ? 4 : 6; }

std::string EventLogLine(TEventType type, std::uint32_t identifier, std::string_view text) {
    return "<" + std::to_string(EventPriority(type)) + ">[" + EventIdentifierText(identifier) + "] " + OneLine(text) +
           "\n";
}

void SetEventLogSink(std::shared_ptr<IEventLogSink> sink) {
    std::lock_guard lock(Slot().mutex);
    Slot().sink = std::move(sink);
}

void WriteEventLog(TEventType type, std::uint32_t identifier, std::string_view text,
                   std::string_view insertion, const TEventFields& fields) noexcept {
    try {
        std::shared_ptr<IEventLogSink> sink;
        {
            std::lock_guard lock(Slot().mutex);
            // The copy keeps the sink alive if SetEventLogSink replaces it meanwhile, and writing
            // after the unlock lets a sink log or swap sinks without deadlock.
            sink = Slot().sink;
        }
        if (!sink) sink = DefaultSink();
        if (fields.empty())
            sink->WriteEntry(type, identifier, insertion, text);
        else
            sink->WriteWithFields(type, identifier, insertion, text, fields);
    } catch (...) {
        // The log is the last resort for reporting; a failing sink has nowhere left to report to.
    }
}

}  // namespace quillon::platform
