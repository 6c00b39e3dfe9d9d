#include "http/AuthFailureLog.h"

namespace quillon::http {

void TAuthFailureLog::SetLog(std::function<void(const std::string&)> log) {
    std::lock_guard lock(mutex_);
    log_ = std::move(log);
}

bool TAuthFailureLog::Failed(const std::string& address, TClock::time_point now) {
    std::lock_guard lock(mutex_);
    Forget(now);
    TAddress& entry = addresses_[address];
    entry.Recent.push_back(now);
    while (now - entry.Recent.front() > kBurstWindow) entry.Recent.pop_front();
    ++entry.Unlogged;
    if (!entry.EverLogged || now - entry.LoggedAt >= kLogInterval) Emit(address, entry, now);
    return entry.Recent.size() > kBurstFailures;
}

void TAuthFailureLog::Emit(const std::string& address, TAddress& entry, TClock::time_point now) {
    if (log_) {
        log_("Basic authentication failed for client " + (address.empty() ? std::string("(unknown)") : address) +
             ": " + std::to_string(entry.Unlogged) + (entry.Unlogged == 1 ? " failure" : " failures") +
             (entry.EverLogged ? " since the last entry" : ""));
    }
    entry.Unlogged = 0;
    entry.LoggedAt = now;
    entry.EverLogged = true;
}

// Addresses quiet for longer than the log interval are dropped, so the table stays as small as
// the set of recent offenders; failures not yet logged get their entry first.
void TAuthFailureLog::Forget(TClock::time_point now) {
    for (auto it = addresses_.begin(); it != addresses_.end();) {
        if (now - it->second.Recent.back() <= kLogInterval) {
            ++it;
            continue;
        }
        if (it->second.Unlogged > 0) Emit(it->first, it->second, now);
        it = addresses_.erase(it);
    }
}

}  // namespace quillon::http
