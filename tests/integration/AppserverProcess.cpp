/*
 * Runs a server binary as a child process inside a private temporary folder, so a test can drive
 * it and read what it printed. Each launch goes through Spawn, which sends the child's output to
 * files there; the waiting methods then poll Reap until the child ends or a deadline passes. pid_
 * and exitStatus_ carry the state between calls: a positive pid_ with a negative exitStatus_ means
 * a child not yet reaped. A timeout throws and leaves the child running, to be killed by the
 * destructor or a later Stop.
 */
#include "integration/AppserverProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace quillon::testing {

namespace fs = std::filesystem;

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(20);
constexpr const char* kStartedEntry = "[0x40000002]";

}  // namespace

TAppserverProcess::TAppserverProcess() {
    // mkdtemp overwrites the X characters in place, so the pattern has to be a writable string,
    // which afterwards holds the real folder name.
    std::string pattern = (fs::temp_directory_path() / "quillon-appserver-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    fs::copy_file(QUILLON_APPSERVER_BIN, folder_ / "QuillonAppserver");
}

TAppserverProcess::~TAppserverProcess() {
    if (pid_ > 0 && exitStatus_ < 0) {
        kill(pid_, SIGKILL);
        // Blocks until the killed child is gone, so that it leaves no zombie and no longer writes
        // to the folder removed below.
        Reap(true);
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

fs::path TAppserverProcess::WriteFile(const std::string& name, const std::string& content) const {
    const fs::path file = folder_ / name;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    return file;
}

namespace {

// Gives an empty string when the file cannot be opened, so the logs can be polled before they
// exist.
std::string ReadWhole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

std::string TAppserverProcess::Stderr() const { return ReadWhole(folder_ / "stderr.log"); }

std::string TAppserverProcess::Stdout() const { return ReadWhole(folder_ / "stdout.log"); }

std::string TAppserverProcess::ThreadStacks() const {
    if (pid_ <= 0 || exitStatus_ >= 0) return {};
    const std::string command = "gdb -batch -p " + std::to_string(pid_) + " -ex 'thread apply all bt' 2>/dev/null";
    std::string stacks = "\nthe server's threads:\n";
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) stacks.append(buffer, n);
        pclose(pipe);
    }
    return stacks;
}

void TAppserverProcess::Spawn(const std::vector<std::string>& arguments) {
    const std::string program = (folder_ / "QuillonAppserver").string();
    const std::string out = (folder_ / "stdout.log").string();
    const std::string err = (folder_ / "stderr.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // O_TRUNC drops the output of an earlier run; for stderr this also keeps Start from matching
    // an old start entry.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (stderrFd_ >= 0)
        posix_spawn_file_actions_adddup2(&actions, stderrFd_, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The array only points into program and arguments, so both must outlive the posix_spawn call.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // Marks the new child as running, even if a previous one left its exit status here.
    exitStatus_ = -1;
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + program);
}

int TAppserverProcess::Run(const std::vector<std::string>& arguments, std::chrono::seconds limit) {
    Spawn(arguments);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!Reap(false)) {
        if (std::chrono::steady_clock::now() >= deadline) throw std::runtime_error("the program did not end in time");
        std::this_thread::sleep_for(kPollInterval);
    }
    return exitStatus_;
}

bool TAppserverProcess::Start(std::chrono::seconds limit, const std::vector<std::string>& arguments) {
    Spawn(arguments);

    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        // The log is checked before Reap, so a server that logged its start and then ended at once
        // still counts as started.
        if (Stderr().find(kStartedEntry) != std::string::npos) return true;
        if (Reap(false)) return false;
        std::this_thread::sleep_for(kPollInterval);
    }
    throw std::runtime_error("the server neither started nor ended in time: " + Stderr());
}

int TAppserverProcess::Stop(int signal, std::chrono::seconds limit) {
    // A reaped pid may already belong to another process, so no signal is sent once the status is
    // known.
    if (exitStatus_ >= 0) return exitStatus_;
    kill(pid_, signal);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!Reap(false)) {
        if (std::chrono::steady_clock::now() >= deadline)
            throw std::runtime_error("the server did not end after the signal");
        std::this_thread::sleep_for(kPollInterval);
    }
    return exitStatus_;
}

bool TAppserverProcess::Reap(bool wait) {
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child runs; that and an error (-1) both count as
    // not ended.
    const pid_t done = waitpid(pid_, &status, wait ? 0 : WNOHANG);
    if (done != pid_) return false;
    // A child killed by SIGKILL (9) yields 137, while one that exits with 3 yields 3, so a stored
    // status is never negative.
    exitStatus_ = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    return true;
}

}  // namespace quillon::testing
