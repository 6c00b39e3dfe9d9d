#include "Progress.h"

namespace quillon::sqlshell {

namespace {

constexpr auto kFirstAfter = std::chrono::seconds(1);
constexpr auto kEvery = std::chrono::milliseconds(250);
// The clock is read once per this many rows; rows arrive far faster than the line changes.
constexpr std::size_t kRowsPerLook = 256;

}  // namespace

TProgress::TProgress(std::ostream& terminal, bool enabled) : terminal_(terminal), enabled_(enabled) {
    next_ = start_ + kFirstAfter;
}

void TProgress::Rows(std::size_t count) {
    if (!enabled_ || count % kRowsPerLook != 0) return;
    const auto now = TClock::now();
    if (now < next_) return;
    next_ = now + kEvery;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    terminal_ << "\r\033[K" << count << " rows, " << static_cast<long long>(count / seconds) << " rows/s" << std::flush;
    shown_ = true;
}

void TProgress::Finish() {
    if (!shown_) return;
    terminal_ << "\r\033[K" << std::flush;
    shown_ = false;
}

}  // namespace quillon::sqlshell
