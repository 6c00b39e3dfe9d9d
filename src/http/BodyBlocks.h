#pragma once
// A response body collected in blocks: growing never copies what is there, so a large body takes
// its own size and at most one block more, and each block is freed as soon as it has been sent.

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace quillon::http {

class TBodyBlocks {
public:
    void Append(const char* data, std::size_t size) {
        size_ += size;
        while (size > 0) {
            if (blocks_.empty() || blocks_.back().size() >= kBlockSize) {
                blocks_.emplace_back();
                // The first block grows as small bodies need; later ones are taken whole.
                if (blocks_.size() > 1) blocks_.back().reserve(kBlockSize);
            }
            std::string& last = blocks_.back();
            const std::size_t part = std::min(size, kBlockSize - last.size());
            last.append(data, part);
            data += part;
            size -= part;
        }
    }

    std::size_t Size() const noexcept { return size_; }
    bool Empty() const noexcept { return size_ == 0; }
    void Clear() noexcept {
        blocks_.clear();
        size_ = 0;
    }

    // Hands each block to `consume` in order, freeing it once consumed; the body is empty after.
    template <class Consume>
    void Drain(Consume&& consume) {
        std::vector<std::string> blocks = std::move(blocks_);
        Clear();
        for (auto& block : blocks) {
            consume(block.data(), block.size());
            std::string().swap(block);
        }
    }

private:
    static constexpr std::size_t kBlockSize = 1024 * 1024;
    std::vector<std::string> blocks_;
    std::size_t size_ = 0;
};

}  // namespace quillon::http
