#include "LineReader.h"

#include <fcntl.h>
#include <poll.h>
#include <readline/history.h>
#include <readline/readline.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "Interrupts.h"
#include "common/ScopeGuard.h"

namespace quillon::sqlshell {

namespace {

constexpr int kHistoryLines = 1000;

// Readline's callbacks take no context; one reader is active at a time.
std::optional<std::string>* pendingLine = nullptr;
bool lineDone = false;
bool keyInterrupted = false;
int keyInput = -1;
const sigset_t* waitMask = nullptr;

void OnLine(char* text) {
    lineDone = true;
    if (text) {
        if (!keyInterrupted) {
            *pendingLine = std::string(text);
            if (*text) add_history(text);
        }
        std::free(text);
    }
    rl_callback_handler_remove();
}

// Readline's source of keys. Ctrl+C is let in only while waiting here, so it is never missed
// between a check and a wait; the terminal is read without blocking, because Ctrl+C also
// discards keys typed just before it, after the wait has already seen them. A Ctrl+C ends
// the line being read with EOF, which the reader then reports as an interrupt.
int ReadKey(FILE*) {
    for (;;) {
        if (keyInterrupted) return EOF;
        pollfd input{keyInput, POLLIN, 0};
        const int ready = ::ppoll(&input, 1, nullptr, waitMask);
        if (TakeInterrupt()) {
            keyInterrupted = true;
            return EOF;
        }
        if (ready <= 0) continue;
        unsigned char key = 0;
        const ssize_t got = ::read(keyInput, &key, 1);
        if (got == 1) return key;
        if (got == 0 || (errno != EAGAIN && errno != EINTR)) return EOF;
    }
}

// A description of the terminal of its own, so that reading it without blocking does not change
// how the program that started the shell finds its standard input.
int OpenKeyInput() {
    if (const char* name = ttyname(STDIN_FILENO)) {
        const int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) return fd;
    }
    return STDIN_FILENO;
}

}  // namespace

TLineReader::TLineReader() : keyInput_(OpenKeyInput()) {
    rl_catch_signals = 0;
    rl_readline_name = "quillon-sql";
    rl_getc_function = ReadKey;
    using_history();
    stifle_history(kHistoryLines);
    if (const char* home = std::getenv("HOME"); home && *home) {
        historyFile_ = std::string(home) + "/.quillon_sql_history";
        read_history(historyFile_.c_str());
    }
}

TLineReader::~TLineReader() {
    if (!historyFile_.empty()) write_history(historyFile_.c_str());
    if (keyInput_ != STDIN_FILENO) ::close(keyInput_);
}

TLineReader::TResult TLineReader::Read(const std::string& prompt, std::string& line) {
    std::optional<std::string> result;
    sigset_t interrupt;
    sigset_t waiting;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    pthread_sigmask(SIG_BLOCK, &interrupt, &waiting);
    ScopeGuard restore([&] {
        pthread_sigmask(SIG_SETMASK, &waiting, nullptr);
        pendingLine = nullptr;
        waitMask = nullptr;
    });
    pendingLine = &result;
    waitMask = &waiting;
    keyInput = keyInput_;
    lineDone = false;
    keyInterrupted = false;
    // A Ctrl+C from before the prompt belongs to the statement that has ended.
    TakeInterrupt();
    rl_callback_handler_install(prompt.c_str(), OnLine);
    while (!lineDone && !keyInterrupted) rl_callback_read_char();
    if (keyInterrupted) {
        rl_free_line_state();
        rl_callback_sigcleanup();
        rl_replace_line("", 0);
        rl_callback_handler_remove();
        std::fputs("\n", stdout);
        std::fflush(stdout);
        return TResult::Interrupted;
    }
    if (!result) {
        std::fputs("\n", stdout);
        return TResult::End;
    }
    line = std::move(*result);
    return TResult::Line;
}

}  // namespace quillon::sqlshell
