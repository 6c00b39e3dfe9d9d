#pragma once
// The shell's work on its input: statements end with ";" (outside literals and comments) and may
// span lines; a line that starts with a backslash outside a statement is a command:
//
//     \timing [on|off]   time of each statement on stderr      \format table|csv|json
//     \begin \commit \rollback   the remote database's transaction
//     \set [name [value]]   a value for ":name" in statements (\set alone lists them)
//     \unset name   \? help   \q quit
//
// A statement whose text has ":name" markers gets the \set values of those names as text
// parameters; the server converts them to the column types. A statement with result columns is
// run as a query and printed as it streams; any other statement is executed and, in the table
// format, answered with its row count.
//
// Errors go to stderr. In batch mode (-e, -f, piped input) the first error stops the input and
// sets the exit status: 1 for an error the server reports (SQL, transaction), for a cancelled
// statement and for a bad shell command, 2 when the server cannot be reached or talks nonsense.

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "ResultPrinter.h"
#include "client/Session.h"

namespace quillon::sqlshell {

class TShell {
public:
    TShell(client::TSession& session, TOutputFormat format, std::ostream& out, std::ostream& err,
           bool interactive, bool progress);

    // Takes one line of input and runs what it completes; false once the shell should stop.
    bool Line(std::string_view line);
    // End of input: in batch mode runs a last statement that lacks its ";".
    bool Finish();
    // Drops an unfinished statement (Ctrl+C at the prompt).
    void Discard() { pending_.clear(); }
    std::string Prompt() const;
    int ExitStatus() const noexcept { return status_; }

private:
    bool Command(std::string_view line);
    bool Statement(const std::string& sql);
    void RunStatement(const std::string& sql);
    void RunQuery(const std::string& sql, const client::TParams& params);
    bool Failed(int status, const std::string& message);
    // Runs `action` and turns its failure into a message and a status; false when it failed.
    template <class TAction>
    bool Guarded(TAction&& action);

    client::TSession& session_;
    TOutputFormat format_;
    std::ostream& out_;
    std::ostream& err_;
    bool interactive_;
    bool progress_;
    bool timing_ = false;
    std::map<std::string, std::string> variables_;
    std::string pending_;
    int status_ = 0;
};

}  // namespace quillon::sqlshell
