/*
 * Runs the input of the shell: lines collect in pending_ until a ";" completes a statement, while
 * a backslash line goes to Command, which changes the settings, the variables or the transaction.
 * A statement passes through Statement, which times it, and Guarded, which turns client errors
 * into messages, to RunStatement, which binds the variables and picks a query or a plain
 * execution. The bool results mean "go on reading": a failure yields interactive_, so a session at
 * the prompt survives errors and a batch stops at its first one.
 */
#include "Shell.h"

#include <chrono>
#include <cstdio>
#include <sstream>

#include "Interrupts.h"
#include "Progress.h"
#include "SqlScanner.h"
#include "client/ClientError.h"

namespace quillon::sqlshell {

namespace {

constexpr int kErrorStatus = 1;
constexpr int kConnectionStatus = 2;

constexpr const char* kHelp =
    "Statements end with ';'. Commands:\n"
    "  \\timing [on|off]          show the time of each statement\n"
    "  \\format table|csv|json    output format\n"
    "  \\begin \\commit \\rollback  transaction of this session\n"
    "  \\set [name [value]]       value of :name in statements (alone: list)\n"
    "  \\unset name               forget :name\n"
    "  \\q                        quit\n";

// Blank text must return early: npos as a start would make substr throw. The result is a view into
// the caller's text.
std::string_view Trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The first word of `text` and the rest after its blanks.
std::pair<std::string, std::string> SplitWord(std::string_view text) {
    // "set  city  New York" gives "set" and "city  New York"; splitting the rest again gives
    // "city" and "New York", so a value keeps its inner blanks.
    text = Trim(text);
    const auto end = text.find_first_of(" \t");
    if (end == std::string_view::npos) return {std::string(text), {}};
    return {std::string(text.substr(0, end)), std::string(Trim(text.substr(end)))};
}

// Asks the scanner itself: ":" plus the name has to come back as exactly one marker with that same
// name. A name that passes is therefore one that RunStatement can look up from a statement.
bool IsVariableName(std::string_view name) {
    if (name.empty() || MarkerNames(":" + std::string(name)) != std::vector<std::string>{std::string(name)})
        return false;
    return true;
}

// Keeps the session known to the Ctrl+C handler while a request runs.
class TRunning {
public:
    explicit TRunning(client::TSession& session) {
        TakeInterrupt();
        SetRunningSession(&session);
    }
    // Runs on exceptions too, so the handler is not left with a session whose request is over.
    ~TRunning() { SetRunningSession(nullptr); }
};

}  // namespace

TShell::TShell(client::TSession& session, TOutputFormat format, std::ostream& out, std::ostream& err,
               bool interactive, bool progress)
    : session_(session), format_(format), out_(out), err_(err), interactive_(interactive), progress_(progress) {}

std::string TShell::Prompt() const {
    const std::string name = session_.InTransaction() ? "quillon (transaction open)" : "quillon";
    return HasStatementText(pending_) ? std::string(name.size(), ' ') + "-> " : name + "> ";
}

// Returns interactive_ so that callers can pass the result straight on as "keep going". The status
// is overwritten by later failures; in batch mode the first one ends the input and so stays.
bool TShell::Failed(int status, const std::string& message) {
    err_ << "ERROR: " << message << std::endl;
    status_ = status;
    return interactive_;
}

template <class TAction>
bool TShell::Guarded(TAction&& action) {
    // Handlers are tried in order, so the specific errors stand before EClientError, which takes
    // the rest, including the missing variable value that RunStatement throws. Exceptions of other
    // types pass through to the caller.
    try {
        TRunning running(session_);
        action();
        return true;
    } catch (const client::ECancelledError&) {
        return Failed(kErrorStatus, "statement cancelled");
    } catch (const client::EServerError& e) {
        // The code first: a SQLSTATE, or the server's own word for what failed.
        return Failed(kErrorStatus, e.Code().empty() ? std::string(e.what()) : "[" + e.Code() + "] " + e.what());
    } catch (const client::EConnectionError& e) {
        return Failed(kConnectionStatus, e.what());
    } catch (const client::EClientError& e) {
        return Failed(kErrorStatus, e.what());
    }
}

bool TShell::Line(std::string_view line) {
    // With statement text pending, a leading backslash belongs to the statement. Otherwise
    // pending_ can hold just blanks and comments, which are dropped before the command runs.
    if (!HasStatementText(pending_) && Trim(line).starts_with('\\')) {
        pending_.clear();
        return Command(Trim(line).substr(1));
    }
    pending_ += line;
    // The line comes without its line break. Putting it back ends a "--" comment there, so it does
    // not swallow the next line, and keeps words of two lines apart.
    pending_ += '\n';
    while (const auto end = StatementEnd(pending_)) {
        // For "select 1; select 2;" the end is 8: the statement is the first 8 characters, and 9
        // are erased so the ";" goes too. Erasing before the run means a failed statement is not
        // met again.
        const std::string sql = pending_.substr(0, *end);
        pending_.erase(0, *end + 1);
        if (!Statement(sql)) return false;
    }
    return true;
}

bool TShell::Finish() {
    // At the prompt an unfinished statement is dropped at the end of input; in batch mode it runs
    // without its ";".
    const std::string rest = std::exchange(pending_, {});
    if (interactive_ || !HasStatementText(rest)) return true;
    return Statement(rest);
}

bool TShell::Statement(const std::string& sql) {
    const std::string text(Trim(sql));
    // A stray ";" leaves nothing to run and is skipped without a message or a time.
    if (text.empty()) return true;
    const auto started = std::chrono::steady_clock::now();
    const bool ok = Guarded([&] { RunStatement(text); });
    // Guarded has already handled a client error here, so a failed statement gets its time as
    // well.
    if (timing_) {
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
        char line[64];
        std::snprintf(line, sizeof line, "Time: %.3f ms", took.count());
        err_ << line << std::endl;
    }
    return ok || interactive_;
}

void TShell::RunStatement(const std::string& sql) {
    client::TParams params;
    // Just the names used in this statement are bound. A missing value throws before the statement
    // is described or run.
    for (const auto& name : MarkerNames(sql)) {
        const auto found = variables_.find(name);
        if (found == variables_.end())
            throw client::EClientError("parameter :" + name + " has no value (\\set " + name + " value)");
        params.Text(name, found->second);
    }
    // Describe tells the two kinds apart by the result columns, so the shell need not interpret
    // the SQL.
    if (!session_.Describe(sql, params).empty()) {
        RunQuery(sql, params);
        return;
    }
    const std::int32_t affected = session_.Execute(sql, params);
    // CSV and JSON output stays free of this line, so a program reading it finds no stray text.
    if (format_ == TOutputFormat::Table) out_ << "OK, " << affected << (affected == 1 ? " row" : " rows") << " affected" << std::endl;
}

void TShell::RunQuery(const std::string& sql, const client::TParams& params) {
    auto rows = session_.Query(sql, params);
    auto printer = MakePrinter(format_, out_);
    TProgress progress(err_, progress_);
    printer->Begin(rows->Fields());
    std::size_t count = 0;
    // The rows may fail midway. The progress line is erased before End writes, since both streams
    // may share a terminal, and End lets the table printer release rows it still holds. The
    // rethrow leaves the message to Guarded.
    try {
        while (rows->Next()) {
            printer->Row(*rows);
            progress.Rows(++count);
        }
    } catch (...) {
        progress.Finish();
        printer->End(count);
        throw;
    }
    progress.Finish();
    printer->End(count);
}

bool TShell::Command(std::string_view line) {
    auto [name, argument] = SplitWord(line);
    if (name == "q") return false;
    if (name == "?") {
        out_ << kHelp;
        return true;
    }
    if (name == "timing") {
        // Without an argument the command toggles the setting.
        if (argument.empty()) timing_ = !timing_;
        else if (argument == "on" || argument == "off") timing_ = argument == "on";
        else return Failed(kErrorStatus, "\\timing takes on or off");
        err_ << "Timing is " << (timing_ ? "on." : "off.") << std::endl;
        return true;
    }
    if (name == "format") {
        const auto format = ParseOutputFormat(argument);
        if (!format) return Failed(kErrorStatus, "\\format takes table, csv or json");
        format_ = *format;
        return true;
    }
    if (name == "begin") return Guarded([&] { session_.Begin(); });
    if (name == "commit") return Guarded([&] { session_.Commit(); });
    if (name == "rollback") return Guarded([&] { session_.Rollback(); });
    if (name == "set") {
        if (argument.empty()) {
            for (const auto& [key, value] : variables_) out_ << key << " = '" << value << "'\n";
            return true;
        }
        // A name without a value is stored with an empty string, which counts as a value when
        // RunStatement looks it up.
        auto [key, value] = SplitWord(argument);
        if (!IsVariableName(key)) return Failed(kErrorStatus, "'" + key + "' is not a parameter name");
        variables_[key] = value;
        return true;
    }
    if (name == "unset") {
        // Erasing a name that was never set does nothing and is no error.
        variables_.erase(argument);
        return true;
    }
    return Failed(kErrorStatus, "unknown command \\" + name + " (\\? lists the commands)");
}

}  // namespace quillon::sqlshell
