#pragma once
// System accounts for the service: looking one up, and handing a folder to it. Linux only.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quillon::platform {

struct TAccount {
    std::string Name;
    std::string Group;  // name of its primary group
    std::uint32_t Uid = 0;
    std::uint32_t Gid = 0;
};

// The account named `name` from the system's user database; nullopt when there is none. Throws
// quillon::Exception (kind "EOSError") when the lookup itself fails.
std::optional<TAccount> FindAccount(const std::string& name);

// Makes `account` and its primary group the owner of `path`. Throws quillon::Exception (kind
// "EOSError") with the system's reason.
void SetOwner(const std::filesystem::path& path, const TAccount& account);

}  // namespace quillon::platform
