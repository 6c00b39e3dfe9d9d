#pragma once
// TAccessEntry: one answered request of the protocol, as the access log shows it.

#include <chrono>
#include <functional>
#include <string_view>

namespace quillon::remotedb {

struct TAccessEntry {
    std::string_view Command;  // the route name, "other" for a path that names none
    int Status = 0;
    std::chrono::milliseconds Duration{0};
    std::string_view ClientAddress;
    std::string_view DatabaseId;  // the remote database it used or created; "" for none
};

using TAccessLog = std::function<void(const TAccessEntry&)>;

}  // namespace quillon::remotedb
