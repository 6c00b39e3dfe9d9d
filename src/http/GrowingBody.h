#pragma once
// TGrowingBody: the Beast body type a request is read into.

#include <algorithm>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>
#include <cstdint>
#include <string>

#include "http/ServerSettings.h"

namespace quillon::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

// A request body that grows as bytes arrive: the declared length is not trusted with an
// allocation up front. It doubles while it grows, but never past the declared length, and each
// step allocates exactly what it asks for, so a large body peaks at well under twice its size.
struct TGrowingBody {
    using value_type = std::string;

    class reader {
    public:
        template <bool isRequest, class Fields>
        reader(bhttp::header<isRequest, Fields>&, value_type& body) : body_(body) {}
        void init(const boost::optional<std::uint64_t>& length, beast::error_code& ec) {
            if (length) declared_ = *length;
            Grow(std::min<std::uint64_t>(declared_, kWriteSliceSize));
            ec = {};
        }
        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
            const std::size_t size = beast::buffer_bytes(buffers);
            if (body_.size() + size > body_.capacity()) {
                std::uint64_t wanted = std::max<std::uint64_t>(2 * body_.capacity(), body_.size() + size);
                if (declared_ >= body_.size() + size) wanted = std::min(wanted, declared_);
                Grow(wanted);
            }
            for (auto b : beast::buffers_range_ref(buffers)) body_.append(static_cast<const char*>(b.data()), b.size());
            ec = {};
            return size;
        }
        void finish(beast::error_code& ec) { ec = {}; }

    private:
        // A fresh string takes exactly the capacity it reserves; growing one in place may double.
        void Grow(std::uint64_t capacity) {
            if (capacity <= body_.capacity()) return;
            value_type grown;
            grown.reserve(static_cast<std::size_t>(capacity));
            grown.append(body_);
            body_.swap(grown);
        }

        value_type& body_;
        std::uint64_t declared_ = 0;
    };
};

}  // namespace quillon::http
