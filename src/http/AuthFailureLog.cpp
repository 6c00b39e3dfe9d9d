#include "http/AuthFailureLog.h"

namespace quillon::http {

TAuthFailureLog::~TAuthFailureLog() {
    std::lock_guard lock(mutex_);
    WriteSummary();
}

void TAuthFailureLog::SetLog(std::function<void(const std::string&)> log) {
    std::lock_guard lock(mutex_);
    log_ = std::move(log);
}

bool TAuthFailureLog::Failed(const std::string& address, TClock::time_point now) {
    std::lock_guard lock(mutex_);
    Forget(now);
    if (windowOpen_ && now - windowStart_ >= kLogInterval) WriteSummary();
    auto [it, added] = addresses_.try_emplace(address);
    TAddress& entry = it->second;
    if (added) {
        entry.Order = order_.insert(order_.end(), address);
        if (addresses_.size() > kMaxAddresses) Drop(addresses_.find(order_.front()), now);
    } else {
        order_.splice(order_.end(), order_, entry.Order);
    }
    entry.Recent.push_back(now);
    while (now - entry.Recent.front() > kBurstWindow || entry.Recent.size() > kBurstFailures + 1)
        entry.Recent.pop_front();
    ++entry.Unlogged;
    if (!entry.EverLogged || now - entry.LoggedAt >= kLogInterval) Emit(address, entry, now);
    return entry.Recent.size() > kBurstFailures;
}

// An entry for the address's failures, unless this minute has had its entries: then they are
// counted for the summary.
void TAuthFailureLog::Emit(const std::string& address, TAddress& entry, TClock::time_point now) {
    if (!windowOpen_ || now - windowStart_ >= kLogInterval) {
        WriteSummary();
        windowOpen_ = true;
        windowStart_ = now;
        windowEntries_ = 0;
    }
    if (windowEntries_ < kMaxEntries) {
        ++windowEntries_;
        Write("Basic authentication failed for client " + (address.empty() ? std::string("(unknown)") : address) +
              ": " + std::to_string(entry.Unlogged) + (entry.Unlogged == 1 ? " failure" : " failures") +
              (entry.EverLogged ? " since the last entry" : ""));
    } else {
        suppressedFailures_ += entry.Unlogged;
        ++suppressedAddresses_;
    }
    entry.Unlogged = 0;
    entry.LoggedAt = now;
    entry.EverLogged = true;
}

void TAuthFailureLog::WriteSummary() {
    if (suppressedFailures_ == 0) return;
    Write("Basic authentication failed " + std::to_string(suppressedFailures_) + " more " +
          (suppressedFailures_ == 1 ? "time" : "times") + " for " + std::to_string(suppressedAddresses_) +
          (suppressedAddresses_ == 1 ? " client address" : " client addresses") +
          " without an entry of their own (at most " + std::to_string(kMaxEntries) + " entries a minute)");
    suppressedFailures_ = 0;
    suppressedAddresses_ = 0;
}

void TAuthFailureLog::Write(const std::string& text) {
    if (log_) log_(text);
}

// Addresses quiet for longer than the log interval are dropped from the front of the order, so
// the table stays as small as the set of recent offenders.
void TAuthFailureLog::Forget(TClock::time_point now) {
    while (!order_.empty()) {
        auto it = addresses_.find(order_.front());
        if (now - it->second.Recent.back() <= kLogInterval) return;
        Drop(it, now);
    }
}

// Failures not yet logged get their entry (or their count) first.
void TAuthFailureLog::Drop(std::unordered_map<std::string, TAddress>::iterator it, TClock::time_point now) {
    if (it->second.Unlogged > 0) Emit(it->first, it->second, now);
    order_.erase(it->second.Order);
    addresses_.erase(it);
}

}  // namespace quillon::http
