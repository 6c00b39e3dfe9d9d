/*
 * Checks that deflating on a second thread gives the same bytes as the single-threaded
 * TDeflateStream, and that failures and early destruction are handled on both sides. Tests push
 * data in on their own thread, and the compressed output lands in a memory stream or in a watching
 * stream that records which threads wrote to it. That stream can also fail at a chosen size, to
 * show that an error in the target comes back to the producer through Write or Finish.
 */
#include "http/PipelinedDeflateStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <random>
#include <thread>

#include "common/Exception.h"
#include "support/HttpTestClient.h"

namespace quillon::http {
namespace {

using quillon::testing::Inflate;

// Small, so that little data crosses many block boundaries.
constexpr std::size_t Block = 1000;

// The same seed gives the same bytes, so a failure can be repeated. Random bytes hardly compress,
// which keeps the output about as long as the input.
std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (auto& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// Keeps what reaches it and notes whether it was ever entered by two threads at once and
// whether any write came from a thread other than the one that created it.
class TWatchingStream : public TOutStream {
public:
    void Write(const void* data, std::size_t size) override {
        // fetch_add returns the earlier count, so anything but 0 means another thread is still
        // inside. Both ways out of Write must lower it again.
        if (inside_.fetch_add(1) != 0) overlapped = true;
        if (std::this_thread::get_id() != creator_) offThread = true;
        // Tested before appending, so a write that would pass the limit leaves nothing behind.
        // With a limit of 50000 and 49900 bytes held, 100 more fit and 101 throw.
        if (failAfter_ && bytes.size() + size > *failAfter_) {
            inside_.fetch_sub(1);
            throw Exception("The connection to the client was lost");
        }
        bytes.append(static_cast<const char*>(data), size);
        inside_.fetch_sub(1);
    }
    using TOutStream::Write;

    void FailAfter(std::size_t count) { failAfter_ = count; }

    std::string bytes;
    std::atomic<bool> overlapped{false};
    std::atomic<bool> offThread{false};

private:
    std::atomic<int> inside_{0};
    std::optional<std::size_t> failAfter_;
    const std::thread::id creator_ = std::this_thread::get_id();
};

// Writes `data` in uneven pieces, the way rows arrive.
void WriteInPieces(TOutStream& out, const std::string& data, unsigned seed) {
    std::mt19937 random(seed);
    for (std::size_t offset = 0; offset < data.size();) {
        // Pieces of 1 to 700 bytes, cut to what is left, so they don't line up with the blocks.
        // The + 1 rules out an empty piece.
        const std::size_t piece = std::min<std::size_t>(random() % 700 + 1, data.size() - offset);
        out.Write(data.data() + offset, piece);
        offset += piece;
    }
}

TEST(PipelinedDeflateStream, RoundTripsEverySizeAsOneZlibStream) {
    // Covers nothing at all, both sides of one block, and 57 full blocks with a partial one at the
    // end.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, Block - 1, Block, Block + 1, 57 * Block + 321}) {
        SCOPED_TRACE(size);
        const std::string data = RandomBytes(size, static_cast<unsigned>(size));
        TWatchingStream out;
        TPipelinedDeflateStream deflate(out, kDefaultDeflateLevel, Block);
        WriteInPieces(deflate, data, 3);
        deflate.Finish();
        // A second Finish must add nothing, or the comparison with the reference below would fail.
        deflate.Finish();
        EXPECT_THROW(deflate.Write("more"), Exception);

        TMemoryStream single;
        TDeflateStream reference(single);
        reference.Write(data);
        reference.Finish();
        EXPECT_EQ(out.bytes, single.Bytes());  // same level, window and memory level
        EXPECT_EQ(Inflate(out.bytes), data);
        EXPECT_FALSE(out.overlapped);
        // Up to one block stays on the caller's thread; beyond it the compressor thread writes.
        EXPECT_EQ(out.offThread, size > Block);
    }
}

TEST(PipelinedDeflateStream, LargeAnswerWithTheDefaultBlock) {
    std::string data = RandomBytes(3 << 20, 5);
    for (std::size_t i = 0; i < data.size(); i += 3) data[i] = 'x';  // compressible, not trivially
    TWatchingStream out;
    TPipelinedDeflateStream deflate(out);
    WriteInPieces(deflate, data, 9);
    deflate.Finish();
    EXPECT_LT(out.bytes.size(), data.size());
    EXPECT_EQ(Inflate(out.bytes), data);
    EXPECT_FALSE(out.overlapped);
}

TEST(PipelinedDeflateStream, LevelsShowInTheOutput) {
    const std::string data = RandomBytes(20 * Block, 17);
    // FLEVEL is the top two bits: 0x9C gives 2, 0x01 gives 0 and 0xDA gives 3. The low bits make
    // the two header bytes a multiple of 31, as in 0x789C = 30876 = 31 * 996.
    struct {
        int level;
        unsigned char flagByte;  // second header byte: FLEVEL and check bits
    } cases[] = {{kDefaultDeflateLevel, 0x9C}, {0, 0x01}, {1, 0x01}, {9, 0xDA}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        TMemoryStream out;
        TPipelinedDeflateStream deflate(out, c.level, Block);
        deflate.Write(data);
        deflate.Finish();
        ASSERT_GE(out.Bytes().size(), 2u);
        EXPECT_EQ(static_cast<unsigned char>(out.Bytes()[0]), 0x78);
        EXPECT_EQ(static_cast<unsigned char>(out.Bytes()[1]), c.flagByte);
        EXPECT_EQ(Inflate(out.Bytes()), data);
        if (c.level == 0) {
            EXPECT_GT(out.Bytes().size(), data.size());  // stored blocks
        }
    }
    // The nearest values outside zlib's range of -1 to 9. The constructor itself must throw.
    for (int level : {-2, 10}) {
        TMemoryStream out;
        EXPECT_THROW(TPipelinedDeflateStream(out, level), Exception) << level;
        EXPECT_THROW(TDeflateStream(out, TZlibFormat::Zlib, level), Exception) << level;
    }
}

TEST(PipelinedDeflateStream, TargetFailureReachesTheProducer) {
    const std::string data = RandomBytes(200 * Block, 23);
    TMemoryStream whole;
    TDeflateStream reference(whole);
    reference.Write(data);
    reference.Finish();
    // Fails on the first write, in the middle, and only on the checksum that Finish writes.
    for (std::size_t failAfter : {std::size_t{0}, 50 * Block, whole.Bytes().size() - 2}) {
        SCOPED_TRACE(failAfter);
        TWatchingStream out;
        out.FailAfter(failAfter);
        TPipelinedDeflateStream deflate(out, kDefaultDeflateLevel, Block);
        std::string raised;
        // Tells whether the exception came out of Finish or already out of a write.
        bool finishing = false;
        try {
            WriteInPieces(deflate, data, 29);
            finishing = true;
            deflate.Finish();
        } catch (const Exception& e) {
            raised = e.what();
        }
        EXPECT_EQ(raised, "The connection to the client was lost");
        // The random data grows slightly when deflated, so only the last limit lies above
        // data.size(). The two smaller ones must surface while rows are still being written.
        EXPECT_EQ(finishing, failAfter > data.size());
        if (!finishing) {
            // The engine then writes its error record and finishes: the same failure, no hang.
            EXPECT_THROW(deflate.Write("error record"), Exception);
            EXPECT_THROW(deflate.Finish(), Exception);
        }
        EXPECT_FALSE(out.overlapped);
    }
}

TEST(PipelinedDeflateStream, ProducerFailureStillEndsWithACompleteStream) {
    const std::string rows = RandomBytes(30 * Block + 7, 31);
    TMemoryStream out;
    {
        TPipelinedDeflateStream deflate(out, kDefaultDeflateLevel, Block);
        try {
            deflate.Write(rows);
            // This failure comes from the producer, not the target, so the stream stays usable.
            // The record must follow the rows already handed over.
            throw Exception("fetch failed");
        } catch (const Exception&) {
            deflate.Write("record");
            deflate.Finish();
        }
    }
    EXPECT_EQ(Inflate(out.Bytes()), rows + "record");
}

TEST(PipelinedDeflateStream, AbandonedStreamStopsItsThread) {
    const std::string data = RandomBytes(100 * Block, 37);
    // Half a block, a few blocks and many blocks, each dropped without Finish.
    for (std::size_t written : {Block / 2, 3 * Block + 1, data.size()}) {
        SCOPED_TRACE(written);
        TWatchingStream out;
        {
            TPipelinedDeflateStream deflate(out, kDefaultDeflateLevel, Block);
            deflate.Write(data.data(), written);
        }
        // Reached only after the destructor has returned, so a thread that never stopped would
        // show as a hang before this line.
        EXPECT_FALSE(out.overlapped);
    }
}

}  // namespace
}  // namespace quillon::http
