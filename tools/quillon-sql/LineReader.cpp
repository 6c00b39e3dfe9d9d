#include "LineReader.h"

#include <poll.h>
#include <readline/history.h>
#include <readline/readline.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "Interrupts.h"

namespace quillon::sqlshell {

namespace {

constexpr int kHistoryLines = 1000;

// Readline's callback takes no context; one reader is active at a time.
std::optional<std::string>* pendingLine = nullptr;
bool lineDone = false;

void OnLine(char* text) {
    lineDone = true;
    if (text) {
        *pendingLine = std::string(text);
        if (*text) add_history(text);
        std::free(text);
    }
    rl_callback_handler_remove();
}

}  // namespace

TLineReader::TLineReader() {
    rl_catch_signals = 0;
    rl_readline_name = "quillon-sql";
    using_history();
    stifle_history(kHistoryLines);
    if (const char* home = std::getenv("HOME"); home && *home) {
        historyFile_ = std::string(home) + "/.quillon_sql_history";
        read_history(historyFile_.c_str());
    }
}

TLineReader::~TLineReader() {
    if (!historyFile_.empty()) write_history(historyFile_.c_str());
}

TLineReader::TResult TLineReader::Read(const std::string& prompt, std::string& line) {
    std::optional<std::string> result;
    pendingLine = &result;
    lineDone = false;
    TakeInterrupt();
    rl_callback_handler_install(prompt.c_str(), OnLine);
    while (!lineDone) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&input, 1, -1);
        if (TakeInterrupt()) {
            rl_free_line_state();
            rl_callback_sigcleanup();
            rl_replace_line("", 0);
            rl_callback_handler_remove();
            std::fputs("\n", stdout);
            std::fflush(stdout);
            return TResult::Interrupted;
        }
        if (ready > 0) rl_callback_read_char();
    }
    pendingLine = nullptr;
    if (!result) {
        std::fputs("\n", stdout);
        return TResult::End;
    }
    line = std::move(*result);
    return TResult::Line;
}

}  // namespace quillon::sqlshell
