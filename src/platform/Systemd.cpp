/*
 * Starts system tools as child processes and waits for them to end. RunSystemctl only puts the
 * program name in front and goes through RunProgram, so an exception means the child could not be
 * started or waited for, and a failure of the tool itself shows only in the returned status.
 */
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

int RunProgram(const std::vector<std::string>& words) {
    std::vector<std::string> copies = words;
    // The spawn call takes pointers to writable text, hence the copies; they must stay unchanged
    // while argv points into them.
    std::vector<char*> argv;
    for (auto& word : copies) argv.push_back(word.data());
    argv.push_back(nullptr);

    const std::string& program = words.front();
    pid_t pid = 0;
    // The error number is the return value here, not errno.
    const int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0)
        throw Exception("Cannot run " + program + ": " + std::system_category().message(rc), "EOSError");
    int status = 0;
    // A signal handled during the wait interrupts it with EINTR; the loop then waits again for the
    // same child.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            throw Exception("Cannot wait for " + program + ": " + std::system_category().message(errno),
                            "EOSError");
    }
    // A child killed by SIGKILL (9) gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

int RunSystemctl(const std::vector<std::string>& arguments) {
    std::vector<std::string> words{"systemctl"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return RunProgram(words);
}

}  // namespace quillon::platform
