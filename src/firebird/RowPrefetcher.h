#pragma once
// TRowPrefetcher: reads the rows of an open cursor ahead, on a thread of its own, into a bounded
// queue of row blocks, so that the database's fetch overlaps what the caller does with earlier
// rows (encoding and sending them).
//
// Thread contract: from construction until destruction only the fetch thread calls the cursor;
// the owner must not touch the cursor meanwhile (it closes the cursor after destroying this).
// Next is called by the owner's thread only. Other calls on the same attachment may run while the
// thread fetches (reading a blob of an earlier row, cancelOperation from any thread): the Firebird
// client serialises them per attachment, and a cancelled fetch ends the thread with that error.
// The thread also stops before its next fetch once the connection's cancellation flag is set,
// with the cancellation error in place of the row it did not fetch.
// The destructor stops the thread and waits for the fetch it is in to return.
//
// Memory: at most kMaxQueuedBlocks blocks wait (the last of them still filling), plus the one
// being read, each of about kBlockBytes (at least one row). Every row is queued as soon as it is
// fetched, so the reader never waits for a row that was fetched already. Rows arrive in order; an error of the fetch comes
// out of Next at the place of the row that failed, after every row fetched before it, and
// ends the rows.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "firebird/CancelState.h"
#include "firebird/FirebirdApi.h"

namespace quillon::firebird {

class TRowPrefetcher {
public:
    static constexpr std::size_t kBlockBytes = 256 * 1024;
    static constexpr std::size_t kMaxQueuedBlocks = 2;

    // Starts fetching rows of `rowSize` bytes (the cursor's output message) from `cursor`, until
    // the end, an error or a cancel of `cancellation`.
    TRowPrefetcher(Firebird::IResultSet* cursor, std::size_t rowSize, TCancelState& cancellation);
    ~TRowPrefetcher();
    TRowPrefetcher(const TRowPrefetcher&) = delete;
    TRowPrefetcher& operator=(const TRowPrefetcher&) = delete;

    // Copies the next row into `row`; false after the last. Raises the fetch's error
    // (Firebird::FbException, or dbaccess::EDatabaseError for a cancellation seen between
    // fetches) in place of the row that failed.
    bool Next(std::uint8_t* row);

private:
    struct TBlock {
        std::vector<std::uint8_t> Rows;  // whole rows, back to back
        bool Last = false;               // no rows come after this block
        std::exception_ptr Error;        // raised after the rows of this block
    };

    void Fetch(Firebird::IResultSet* cursor) noexcept;

    const std::size_t rowSize_;
    const std::size_t rowsPerBlock_;
    TCancelState& cancellation_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<TBlock> queue_;
    bool stopping_ = false;
    TBlock current_;           // the owner's block being read
    std::size_t position_ = 0;  // byte offset of the next row in current_
    bool ended_ = false;        // the owner has seen the end or the error
    std::thread thread_;
};

}  // namespace quillon::firebird
