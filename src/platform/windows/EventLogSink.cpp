// The default event-log sink on Windows: the application event log under the service's name,
// with the message identifier and the one insertion string, so that the viewer formats the entry
// from the executable's message table. Run from a console, each entry also goes to stderr as one
// line, since nobody looks at the event log while watching a console.

#include <windows.h>

#include <mutex>

#include "platform/DefaultEventLogSink.h"
#include "platform/windows/WideText.h"

namespace quillon::platform {

namespace {

constexpr const wchar_t* kEventSource = L"ServiceQuillon";

class TWindowsEventLogSink final : public IEventLogSink {
public:
    ~TWindowsEventLogSink() override {
        if (source_ != nullptr) DeregisterEventSource(source_);
    }

    void Write(TEventType type, std::uint32_t identifier, std::string_view text) override {
        WriteEntry(type, identifier, text, text);
    }

    void WriteEntry(TEventType type, std::uint32_t identifier, std::string_view insertion,
                    std::string_view text) override {
        const std::wstring wide = Widen(insertion);
        const wchar_t* strings[] = {wide.c_str()};
        std::lock_guard lock(mutex_);
        // Registered on first use, as the service framework does.
        if (source_ == nullptr) source_ = RegisterEventSourceW(nullptr, kEventSource);
        if (source_ != nullptr)
            ReportEventW(source_, static_cast<WORD>(type), 0, identifier, nullptr, 1, 0, strings, nullptr);
        WriteConsoleLine(EventLogLine(type, identifier, text));
    }

private:
    static void WriteConsoleLine(const std::string& line) {
        // A service has no standard error; a console or a redirected stream does.
        const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
        if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
        DWORD written = 0;
        WriteFile(err, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }

    std::mutex mutex_;
    HANDLE source_ = nullptr;
};

}  // namespace

std::shared_ptr<IEventLogSink> MakeDefaultEventLogSink() { return std::make_shared<TWindowsEventLogSink>(); }

}  // namespace quillon::platform
