#include "firebird/RowPrefetcher.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace quillon::firebird {

TRowPrefetcher::TRowPrefetcher(Firebird::IResultSet* cursor, std::size_t rowSize, TCancelState& cancellation)
    : rowSize_(rowSize),
      rowsPerBlock_(std::max<std::size_t>(1, kBlockBytes / std::max<std::size_t>(rowSize, 1))),
      cancellation_(cancellation) {
    thread_ = std::thread([this, cursor] { Fetch(cursor); });
}

TRowPrefetcher::~TRowPrefetcher() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void TRowPrefetcher::Fetch(Firebird::IResultSet* cursor) noexcept {
    // Each row is queued as soon as it is fetched: a row held back while the next fetch takes long
    // (or waits to be cancelled) would stall the reader with rows it could already send.
    std::vector<std::uint8_t> row(rowSize_);
    const std::size_t blockBytes = rowsPerBlock_ * rowSize_;
    for (;;) {
        bool got = false;
        std::exception_ptr error;
        try {
            const TCancellableCall call(cancellation_);
            fb::Status status;
            got = cursor->fetchNext(&status, row.data()) == Firebird::IStatus::RESULT_OK;
        } catch (...) {
            error = std::current_exception();
        }
        std::unique_lock guard(lock_);
        changed_.wait(guard, [&] {
            return stopping_ || !got || queue_.size() < kMaxQueuedBlocks || queue_.back().Rows.size() < blockBytes;
        });
        if (stopping_) return;
        if (queue_.empty() || queue_.back().Rows.size() >= blockBytes) queue_.emplace_back().Rows.reserve(blockBytes);
        TBlock& block = queue_.back();
        if (got) {
            block.Rows.insert(block.Rows.end(), row.begin(), row.end());
        } else {
            // Moved, not copied: the reader alone holds the error from here on, and frees it.
            block.Last = true;
            block.Error = std::move(error);
        }
        guard.unlock();
        changed_.notify_all();
        if (!got) return;
    }
}

bool TRowPrefetcher::Next(std::uint8_t* row) {
    while (position_ >= current_.Rows.size()) {
        if (ended_) return false;
        if (current_.Last) {
            ended_ = true;
            if (current_.Error) std::rethrow_exception(std::exchange(current_.Error, nullptr));
            return false;
        }
        std::unique_lock guard(lock_);
        changed_.wait(guard, [this] { return !queue_.empty(); });
        current_ = std::move(queue_.front());
        queue_.pop_front();
        position_ = 0;
        guard.unlock();
        changed_.notify_all();
    }
    std::memcpy(row, current_.Rows.data() + position_, rowSize_);
    position_ += rowSize_;
    return true;
}

}  // namespace quillon::firebird
