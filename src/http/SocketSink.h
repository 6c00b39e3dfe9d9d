#pragma once
// TSocketSink: a response written onto one connection (see its comment below), and the status
// line that every answer of the server starts with.

#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/status.hpp>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "common/Ascii.h"
#include "common/Exception.h"
#include "http/HttpConnection.h"
#include "http/ServerSettings.h"
#include "http/WebResponse.h"

namespace quillon::http {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;

inline std::string StatusLine(int status) {
    if (status < 100 || status > 999) status = 500;
    auto reason = bhttp::obsolete_reason(bhttp::int_to_status(static_cast<unsigned>(status)));
    if (bhttp::int_to_status(static_cast<unsigned>(status)) == bhttp::status::unknown) reason = "Unknown";
    return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
}

// Header text never carries line breaks of its own: they would split the response.
inline void AppendHeaderText(std::string& out, std::string_view text) {
    for (char c : text) {
        if (c != '\r' && c != '\n' && c != '\0') out.push_back(c);
    }
}

// Writes a response onto one connection: chunk framing in chunked mode, nothing of the body
// for a HEAD request, and "Connection: close" since every connection serves one request. The
// headers of a buffered answer wait for its body, so a small answer leaves in one write.
template <class Stream>
class TSocketSink final : public TResponseSink {
public:
    TSocketSink(TConnection& connection, Stream& stream, bool headRequest,
                std::function<void(std::uint64_t)> bytesSent)
        : connection_(connection), stream_(stream), headRequest_(headRequest), bytesSent_(std::move(bytesSent)) {}

    void SendHeaders(int status, const THeaderCollection& headers, bool chunked) override {
        chunked_ = chunked;
        head_ = StatusLine(status);
        for (const auto& [name, value] : headers) {
            if (ascii::EqualsIgnoreCase(name, "Connection")) continue;
            AppendHeaderText(head_, name);
            head_ += ": ";
            AppendHeaderText(head_, value);
            head_ += "\r\n";
        }
        head_ += "Connection: close\r\n\r\n";
        if (chunked_) FlushHead();
    }

    void SendBody(const void* data, std::size_t size) override {
        if (headRequest_ || size == 0) return;
        if (!chunked_) {
            Write({asio::buffer(head_), asio::buffer(data, size)});
            head_.clear();
            return;
        }
        char prefix[32];
        const int length = std::snprintf(prefix, sizeof prefix, "%zx\r\n", size);
        Write({asio::buffer(prefix, static_cast<std::size_t>(length)), asio::buffer(data, size), asio::buffer("\r\n", 2)});
    }

    void Finish(const THeaderCollection& trailers) override {
        FlushHead();
        if (!chunked_ || headRequest_) return;
        std::string last = "0\r\n";
        for (const auto& [name, value] : trailers) {
            AppendHeaderText(last, name);
            last += ": ";
            AppendHeaderText(last, value);
            last += "\r\n";
        }
        last += "\r\n";
        Write({asio::buffer(last)});
    }

private:
    // Large bodies go out in slices so that the time limit applies to progress, not to the whole.
    void Write(std::initializer_list<asio::const_buffer> buffers) {
        if (asio::buffer_size(buffers) <= kWriteSliceSize) {
            WriteSlice(buffers);
            return;
        }
        for (const auto& buffer : buffers) {
            for (std::size_t offset = 0; offset < buffer.size(); offset += kWriteSliceSize) {
                WriteSlice(std::array{asio::buffer(buffer + offset, kWriteSliceSize)});
            }
        }
    }

    template <class Buffers>
    void WriteSlice(const Buffers& buffers) {
        if (connection_.Broken()) throw Exception("The connection to the client was lost");
        auto ec = connection_.Run(kIoTimeout, [&](auto handler) { asio::async_write(stream_, buffers, handler); });
        if (ec) {
            connection_.MarkBroken();
            connection_.FireCancel(kClientDisconnected);
            throw Exception("The connection to the client was lost: " + ec.message());
        }
        if (bytesSent_) bytesSent_(asio::buffer_size(buffers));
    }

    void FlushHead() {
        if (head_.empty()) return;
        Write({asio::buffer(head_)});
        head_.clear();
    }

    TConnection& connection_;
    Stream& stream_;
    bool headRequest_;
    std::function<void(std::uint64_t)> bytesSent_;
    bool chunked_ = false;
    std::string head_;  // status line and headers not yet written
};

}  // namespace quillon::http
