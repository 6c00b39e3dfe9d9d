#include "Interrupts.h"

#include <signal.h>

#include <atomic>

namespace quillon::sqlshell {

namespace {

std::atomic<client::TSession*> running{nullptr};
volatile sig_atomic_t interrupted = 0;

void OnInterrupt(int) {
    interrupted = 1;
    if (client::TSession* session = running.load()) session->Cancel();
}

}  // namespace

void InstallInterruptHandler() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    // Writes to the terminal go on after a Ctrl+C: an interrupted write would put the output
    // stream in its failed state and silence every later result. Waits for input are not
    // restarted (poll never is), and a running request ends through its socket.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    // A server that closes its end while a request is being written must not end the shell.
    signal(SIGPIPE, SIG_IGN);
}

void SetRunningSession(client::TSession* session) noexcept { running.store(session); }

bool TakeInterrupt() noexcept {
    const bool was = interrupted != 0;
    interrupted = 0;
    return was;
}

}  // namespace quillon::sqlshell
