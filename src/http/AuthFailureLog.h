#pragma once
// Failed authentication per client address: an error entry at most once a minute per address
// (with the number of failures since its last entry), and the verdict whether that address is
// guessing: more than 10 failures within 10 s, after which its refusals are answered late.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace quillon::http {

class TAuthFailureLog {
public:
    using TClock = std::chrono::steady_clock;
    static constexpr auto kLogInterval = std::chrono::minutes(1);
    static constexpr auto kBurstWindow = std::chrono::seconds(10);
    static constexpr std::size_t kBurstFailures = 10;
    static constexpr auto kRefusalDelay = std::chrono::seconds(1);

    void SetLog(std::function<void(const std::string&)> log);
    // Records one failure of `address` at `now`; true when its answer is to be delayed.
    bool Failed(const std::string& address, TClock::time_point now = TClock::now());

private:
    struct TAddress {
        std::deque<TClock::time_point> Recent;  // failures within the burst window
        std::uint64_t Unlogged = 0;
        TClock::time_point LoggedAt;
        bool EverLogged = false;
    };
    void Forget(TClock::time_point now);
    void Emit(const std::string& address, TAddress& entry, TClock::time_point now);

    std::mutex mutex_;
    std::function<void(const std::string&)> log_;
    std::map<std::string, TAddress> addresses_;
};

}  // namespace quillon::http
