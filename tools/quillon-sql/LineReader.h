#pragma once
// Lines typed at the terminal, with GNU readline's editing and a history kept in
// ~/.quillon_sql_history. Readline runs in its callback mode and takes its keys from our own wait
// for input, so Ctrl+C can discard the line being typed without leaving the terminal in raw mode.

#include <optional>
#include <string>

namespace quillon::sqlshell {

class TLineReader {
public:
    TLineReader();
    ~TLineReader();
    TLineReader(const TLineReader&) = delete;
    TLineReader& operator=(const TLineReader&) = delete;

    enum class TResult { Line, Interrupted, End };
    // The next line into `line`; Interrupted after Ctrl+C (line discarded), End after Ctrl+D.
    TResult Read(const std::string& prompt, std::string& line);

private:
    std::string historyFile_;
    int keyInput_;
};

}  // namespace quillon::sqlshell
