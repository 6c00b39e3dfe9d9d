/*
 * Compresses data through a deflate stream into memory or a byte counter. One test inflates the
 * result again and compares it with the input in both formats; the other checks that output moves
 * on while input still arrives.
 */
#include "http/ZlibStream.h"

#include <gtest/gtest.h>

#include <random>

#include "common/Exception.h"
#include "support/HttpTestClient.h"

namespace quillon::http {
namespace {

// Counts the bytes that reach it, so streaming can be observed without keeping them.
class TCountingStream final : public TOutStream {
public:
    void Write(const void*, std::size_t size) override { bytes += size; }
    using TOutStream::Write;
    std::size_t bytes = 0;
};

TEST(ZlibStream, RoundTripsInBothFormats) {
    std::mt19937 random(7);
    std::string input(300000, '\0');
    // The fixed seed repeats the same data on each run. One byte in seven is random, so the input
    // compresses well but not to almost nothing.
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>(i % 7 == 0 ? random() : 'x');
    for (auto format : {TZlibFormat::Zlib, TZlibFormat::Gzip}) {
        // The empty string skips the write loop, so Finish alone must produce a complete stream.
        for (const std::string& data : {std::string(), input}) {
            TMemoryStream out;
            TDeflateStream deflate(out, format);
            for (std::size_t offset = 0; offset < data.size(); offset += 4096) deflate.Write(data.substr(offset, 4096));
            deflate.Finish();
            // A second Finish must add nothing.
            deflate.Finish();
            ASSERT_GE(out.Bytes().size(), 2u);
            if (format == TZlibFormat::Zlib) {
                EXPECT_EQ(static_cast<unsigned char>(out.Bytes()[0]), 0x78);  // 32K window, deflate
            } else {
                EXPECT_EQ(out.Bytes().substr(0, 2), "\x1f\x8b");
            }
            EXPECT_EQ(quillon::testing::Inflate(out.Bytes()), data);
            EXPECT_THROW(deflate.Write("more"), Exception);
        }
    }
}

TEST(ZlibStream, OutputFlowsBeforeFinish) {
    std::mt19937 random(11);
    TCountingStream out;
    TDeflateStream deflate(out);
    std::string block(65536, '\0');
    for (int i = 0; i < 16; ++i) {
        // Random bytes hardly compress: 16 blocks of 64 KiB put in 1 MiB, and more than half must
        // have come out with no Finish called.
        for (auto& c : block) c = static_cast<char>(random());
        deflate.Write(block);
    }
    EXPECT_GT(out.bytes, 512u * 1024u);
}

}  // namespace
}  // namespace quillon::http
