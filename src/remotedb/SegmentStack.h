#pragma once
// The relative path segments of one request with a cursor, consumed front to back by routing
// and by the administration API.

#include <cstddef>
#include <string>
#include <vector>

namespace quillon::remotedb {

class TSegmentStack {
public:
    explicit TSegmentStack(std::vector<std::string> segments) : segments_(std::move(segments)) {}

    std::size_t Count() const noexcept { return segments_.size(); }
    bool AtEnd() const noexcept { return cursor_ >= segments_.size(); }
    // The segment at the cursor, "" when none is left.
    const std::string& Peek() const noexcept { return AtEnd() ? empty_ : segments_[cursor_]; }
    // The segment at the cursor, moving past it; "" when none is left.
    const std::string& Pop() noexcept {
        const std::string& s = Peek();
        if (!AtEnd()) ++cursor_;
        return s;
    }

private:
    std::vector<std::string> segments_;
    std::size_t cursor_ = 0;
    std::string empty_;
};

}  // namespace quillon::remotedb
