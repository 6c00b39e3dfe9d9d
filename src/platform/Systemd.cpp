#include "platform/Systemd.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "common/Exception.h"

extern char** environ;

namespace quillon::platform {

bool SystemdIsRunning() {
    std::error_code ignored;
    return std::filesystem::is_directory("/run/systemd/system", ignored);
}

int RunSystemctl(const std::vector<std::string>& arguments) {
    std::vector<std::string> words{"systemctl"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "systemctl", nullptr, nullptr, argv.data(), environ);
    if (rc != 0)
        throw Exception("Cannot run systemctl: " + std::system_category().message(rc), "EOSError");
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            throw Exception("Cannot wait for systemctl: " + std::system_category().message(errno),
                            "EOSError");
    }
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

}  // namespace quillon::platform
