/*
 * Inflates a zlib stream piece by piece: each Read feeds compressed bytes from the wrapped source
 * through one fixed input buffer into the caller's memory. zlib's position and any unused input
 * stay in TImpl between calls, so a Read continues where the last one stopped. Uncompressed puts
 * this stage in front of a body only when its encoding calls for it.
 */
#include "client/InflateSource.h"

#include <zlib.h>

#include <algorithm>
#include <string>

#include "client/ClientError.h"

namespace quillon::client {

struct TInflateSource::TImpl {
    explicit TImpl(TByteSource& compressed) : compressed(compressed) {
        if (inflateInit(&stream) != Z_OK) throw EConnectionError("cannot start decompressing the answer");
    }
    ~TImpl() { inflateEnd(&stream); }

    TByteSource& compressed;
    // zlib's state points back to this struct, so it must keep one address, which the heap-held
    // TImpl gives it.
    z_stream stream{};
    char input[65536];
    bool finished = false;
};

TInflateSource::TInflateSource(TByteSource& compressed) : impl_(std::make_unique<TImpl>(compressed)) {}

TInflateSource::~TInflateSource() = default;

std::size_t TInflateSource::Read(char* out, std::size_t size) {
    auto& s = impl_->stream;
    if (impl_->finished || size == 0) return 0;
    s.next_out = reinterpret_cast<Bytef*>(out);
    s.avail_out = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
    // Loops until a byte comes out, since input such as the stream header yields none and
    // returning 0 would signal the end.
    while (s.next_out == reinterpret_cast<Bytef*>(out)) {
        if (s.avail_in == 0) {
            const std::size_t got = impl_->compressed.Read(impl_->input, sizeof impl_->input);
            if (got == 0) throw EConnectionError("the compressed answer ends early");
            s.next_in = reinterpret_cast<Bytef*>(impl_->input);
            s.avail_in = static_cast<uInt>(got);
        }
        const int rc = inflate(&s, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
            impl_->finished = true;
            break;
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            throw EConnectionError(std::string("the compressed answer is corrupt: ") + (s.msg ? s.msg : "zlib error"));
    }
    return static_cast<std::size_t>(reinterpret_cast<char*>(s.next_out) - out);
}

TByteSource& Uncompressed(TByteSource& body, const std::string& contentEncoding,
                          std::unique_ptr<TInflateSource>& holder) {
    if (contentEncoding != "deflate") return body;
    holder = std::make_unique<TInflateSource>(body);
    return *holder;
}

}  // namespace quillon::client
