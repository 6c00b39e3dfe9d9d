#pragma once
// TCancelState: what a connection's cancellation shares with the Firebird calls it may cut short
// (every execute and fetch, the fetch-ahead thread's included): the flag a cancel sets, and the
// count of those calls, so that a cancel the server never honours can be told from one whose call
// is still ending (TFirebirdConnection::AbortIfCancelIgnored).
//
// TCancellableCall brackets one such call: refused while a cancel is in force, counted while it
// runs. The call counts itself before it reads the flag and a cancel sets the flag before it reads
// the count (all sequentially consistent), so a call either sees the cancel or is seen by it.

#include <atomic>
#include <cstdint>

#include "firebird/FirebirdApi.h"

namespace quillon::firebird {

struct TCancelState {
    std::atomic<bool> Requested{false};
    std::atomic<int> CallsInFlight{0};
    std::atomic<std::uint64_t> CallsEnded{0};
};

class TCancellableCall {
public:
    // Raises EDatabaseError with the cause Cancelled while a cancellation is in force.
    explicit TCancellableCall(TCancelState& state) : state_(state) {
        ++state_.CallsInFlight;
        if (!state_.Requested) return;
        --state_.CallsInFlight;
        fb::RaiseCancelled();
    }
    ~TCancellableCall() {
        ++state_.CallsEnded;
        --state_.CallsInFlight;
    }
    TCancellableCall(const TCancellableCall&) = delete;
    TCancellableCall& operator=(const TCancellableCall&) = delete;

private:
    TCancelState& state_;
};

}  // namespace quillon::firebird
