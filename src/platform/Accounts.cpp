#include "platform/Accounts.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "common/Exception.h"

namespace quillon::platform {

namespace {

std::string SystemError(int error) { return std::system_category().message(error); }

// Runs a getpwnam_r-style lookup, which wants a buffer for the strings of its record (ERANGE asks
// for a larger one), and tells whether it found a record; `take` copies what it needs out of the
// record while the buffer lives.
template <class Record, class Lookup, class Take>
bool LookUp(Lookup lookup, Take take, const std::string& what) {
    std::vector<char> buffer(1024);
    for (;;) {
        Record record{};
        Record* found = nullptr;
        const int error = lookup(&record, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (found != nullptr) {
            take(*found);
            return true;
        }
        // "Not found" comes back as 0 or as one of these, depending on the name service.
        if (error == 0 || error == ENOENT || error == ESRCH || error == EBADF || error == EPERM) return false;
        throw Exception("Cannot look up " + what + ": " + SystemError(error), "EOSError");
    }
}

}  // namespace

std::optional<TAccount> FindAccount(const std::string& name) {
    TAccount account;
    const bool user = LookUp<passwd>(
        [&name](passwd* record, char* buffer, std::size_t size, passwd** found) {
            return getpwnam_r(name.c_str(), record, buffer, size, found);
        },
        [&account](const passwd& record) {
            account.Name = record.pw_name;
            account.Uid = record.pw_uid;
            account.Gid = record.pw_gid;
        },
        "the account \"" + name + "\"");
    if (!user) return std::nullopt;
    const bool group = LookUp<struct group>(
        [&account](struct group* record, char* buffer, std::size_t size, struct group** found) {
            return getgrgid_r(account.Gid, record, buffer, size, found);
        },
        [&account](const struct group& record) { account.Group = record.gr_name; },
        "the group of the account \"" + name + "\"");
    if (!group)
        throw Exception("The primary group " + std::to_string(account.Gid) + " of the account \"" + name +
                            "\" does not exist",
                        "EOSError");
    return account;
}

void SetOwner(const std::filesystem::path& path, const TAccount& account) {
    if (chown(path.c_str(), account.Uid, account.Gid) != 0)
        throw Exception("Cannot hand " + path.string() + " to the account \"" + account.Name +
                            "\": " + SystemError(errno),
                        "EOSError");
}

}  // namespace quillon::platform
