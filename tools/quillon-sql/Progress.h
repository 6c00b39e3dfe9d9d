#pragma once
// The progress line of a long result on a terminal: once rows have been arriving for a second,
// stderr shows "<rows> rows, <rate> rows/s", rewritten in place a few times a second and erased
// when the result ends, so it never mixes with what goes to stdout or into a file.

#include <chrono>
#include <cstddef>
#include <ostream>

namespace quillon::sqlshell {

class TProgress {
public:
    TProgress(std::ostream& terminal, bool enabled);
    ~TProgress() { Finish(); }
    TProgress(const TProgress&) = delete;
    TProgress& operator=(const TProgress&) = delete;

    void Rows(std::size_t count);
    void Finish();

private:
    using TClock = std::chrono::steady_clock;

    std::ostream& terminal_;
    bool enabled_;
    bool shown_ = false;
    TClock::time_point start_ = TClock::now();
    TClock::time_point next_ = start_ + std::chrono::seconds(1);
};

}  // namespace quillon::sqlshell
