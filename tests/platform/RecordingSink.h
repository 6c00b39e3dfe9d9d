/*
 * Keeps log entries in a vector inside a shared sink. Write appends under the sink's mutex and
 * Entries copies the vector under the same mutex, so a test may look while other threads still
 * log.
 */
#pragma once
// Installs an event-log sink that records every entry, for as long as the scope lives.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/EventLog.h"

namespace quillon::test {

struct TLoggedEntry {
    platform::TEventType Type;
    std::uint32_t Identifier;
    std::string Text;
};

class TRecordingSinkScope {
public:
    TRecordingSinkScope() : sink_(std::make_shared<TSink>()) { platform::SetEventLogSink(sink_); }
    // Sets the sink to null instead of putting back an earlier one, so two scopes must not
    // overlap: the end of one takes the sink away from the other.
    ~TRecordingSinkScope() { platform::SetEventLogSink(nullptr); }
    TRecordingSinkScope(const TRecordingSinkScope&) = delete;
    TRecordingSinkScope& operator=(const TRecordingSinkScope&) = delete;

    std::vector<TLoggedEntry> Entries() const {
        std::lock_guard lock(sink_->mutex);
        return sink_->entries;
    }

private:
    struct TSink : platform::IEventLogSink {
        void Write(platform::TEventType type, std::uint32_t identifier, std::string_view text) override {
            std::lock_guard lock(mutex);
            entries.push_back({type, identifier, std::string(text)});
        }
        mutable std::mutex mutex;
        std::vector<TLoggedEntry> entries;
    };
    std::shared_ptr<TSink> sink_;
};

}  // namespace quillon::test
