/*
 * Starts the quillon-sql binary as a child process and gathers its exit status, output and peak
 * memory into one TSqlRun. RunSql points the child's three standard streams at /dev/null or at
 * files in a temporary folder, builds its argument and environment arrays, and spawns it. The
 * files are read back only after the wait, when the child has ended and its output is complete.
 */
#include "QuillonSqlProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/TempFolder.h"

extern char** environ;

namespace quillon::testing {

namespace {

std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

TSqlRun RunSql(const std::vector<std::string>& args, const std::vector<std::string>& environment, bool keepOutput) {
    quillon::test::TTempFolder folder;
    const std::string out = (folder.Path() / "out").string(), err = (folder.Path() / "err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, keepOutput ? out.c_str() : "/dev/null",
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> argStrings = {QUILLON_SQL_BIN};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The array holds bare pointers into argStrings, so that vector must not change or go away
    // before the spawn. The environment below follows the same rule.
    for (auto& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
    envStrings.insert(envStrings.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, QUILLON_SQL_BIN, &actions, nullptr, argv.data(), envp.data()) != 0)
        throw std::runtime_error("cannot start quillon-sql");
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    // wait4 reports the resource use of this one child together with its status, which waitpid
    // would not.
    wait4(pid, &status, 0, &usage);
    TSqlRun run;
    // An exit code of 3 stays 3, while a child ended by signal 9 gives 137.
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.Out = keepOutput ? ReadFile(out) : std::string();
    run.Err = ReadFile(err);
    run.PeakRssKb = usage.ru_maxrss;
    return run;
}

}  // namespace quillon::testing
