#pragma once
// The real QuillonAppserver binary, run the way an administrator runs it: copied into a folder of
// its own with its own connect.ini, started as a separate process, stopped by a signal. Its
// stdout and stderr (the event-log lines) go to files in that folder.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace quillon::testing {

class TAppserverProcess {
public:
    // Copies the binary built by this tree (QUILLON_APPSERVER_BIN) into a fresh folder.
    TAppserverProcess();
    ~TAppserverProcess();  // kills a server still running and removes the folder
    TAppserverProcess(const TAppserverProcess&) = delete;
    TAppserverProcess& operator=(const TAppserverProcess&) = delete;

    const std::filesystem::path& Folder() const noexcept { return folder_; }
    pid_t Pid() const noexcept { return pid_; }
    std::filesystem::path WriteFile(const std::string& name, const std::string& content) const;
    void WriteConfig(const std::string& ini) const { WriteFile("connect.ini", ini); }

    // Starts the server and waits until it has logged a successful start (true) or has ended
    // (false, exit status in ExitStatus()).
    bool Start(std::chrono::seconds limit = std::chrono::seconds(120), const std::vector<std::string>& arguments = {});
    // Starts the server without waiting for anything.
    void Launch(const std::vector<std::string>& arguments = {}) { Spawn(arguments); }
    // Later starts write stderr to `fd` (the caller keeps it) instead of the log file.
    void SendStderrTo(int fd) noexcept { stderrFd_ = fd; }
    // Runs the program with `arguments` to its end and returns its exit status.
    int Run(const std::vector<std::string>& arguments, std::chrono::seconds limit = std::chrono::seconds(120));
    // Sends `signal` and waits for the process to end; returns its exit status (see ExitStatus).
    int Stop(int signal, std::chrono::seconds limit = std::chrono::seconds(120));
    // Exit code, 128 + signal number when a signal ended it, -1 while it has not ended.
    int ExitStatus() const noexcept { return exitStatus_; }
    std::string Stderr() const;
    std::string Stdout() const;
    // The call stacks of all the server's threads (from gdb), for a test that found it not
    // answering; empty when they cannot be read.
    std::string ThreadStacks() const;

private:
    void Spawn(const std::vector<std::string>& arguments);
    bool Reap(bool wait);

    std::filesystem::path folder_;
    pid_t pid_ = -1;
    int exitStatus_ = -1;
    int stderrFd_ = -1;
};

}  // namespace quillon::testing
