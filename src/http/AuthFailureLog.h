#pragma once
// Failed authentication per client address: an error entry at most once a minute per address
// (with the number of failures since its last entry), and the verdict whether that address is
// guessing: more than 10 failures within 10 s, after which its refusals are answered late.
//
// Many addresses cannot flood the log either: at most kMaxEntries such entries a minute from all
// addresses together. The failures past that are counted, and one summary entry a minute (at the
// first failure after the minute, or when the log is destroyed) tells how many there were and
// from how many addresses. Each failure costs the same however many addresses are known: the
// table is a hash map with its addresses in the order of their last failure, forgotten from the
// front once quiet for a minute, and never larger than kMaxAddresses.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

namespace quillon::http {

class TAuthFailureLog {
public:
    using TClock = std::chrono::steady_clock;
    static constexpr auto kLogInterval = std::chrono::minutes(1);
    static constexpr std::size_t kMaxEntries = 10;  // per kLogInterval, all addresses together
    static constexpr auto kBurstWindow = std::chrono::seconds(10);
    static constexpr std::size_t kBurstFailures = 10;
    static constexpr auto kRefusalDelay = std::chrono::seconds(1);
    static constexpr std::size_t kMaxAddresses = 65536;

    TAuthFailureLog() = default;
    ~TAuthFailureLog();
    TAuthFailureLog(const TAuthFailureLog&) = delete;
    TAuthFailureLog& operator=(const TAuthFailureLog&) = delete;

    void SetLog(std::function<void(const std::string&)> log);
    // Records one failure of `address` at `now`; true when its answer is to be delayed.
    bool Failed(const std::string& address, TClock::time_point now = TClock::now());

private:
    struct TAddress {
        std::deque<TClock::time_point> Recent;  // the latest failures, at most kBurstFailures + 1
        std::uint64_t Unlogged = 0;
        TClock::time_point LoggedAt;
        bool EverLogged = false;
        std::list<std::string>::iterator Order;  // its place in order_
    };
    void Forget(TClock::time_point now);
    void Drop(std::unordered_map<std::string, TAddress>::iterator it, TClock::time_point now);
    void Emit(const std::string& address, TAddress& entry, TClock::time_point now);
    void WriteSummary();
    void Write(const std::string& text);

    std::mutex mutex_;
    std::function<void(const std::string&)> log_;
    std::unordered_map<std::string, TAddress> addresses_;
    std::list<std::string> order_;  // addresses, least recently failed first
    // The current minute of entries: when it began, the entries written in it, and what was
    // counted instead of written.
    TClock::time_point windowStart_;
    bool windowOpen_ = false;
    std::size_t windowEntries_ = 0;
    std::uint64_t suppressedFailures_ = 0;
    std::uint64_t suppressedAddresses_ = 0;
};

}  // namespace quillon::http
