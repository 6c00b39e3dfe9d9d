// quillon-sql: an interactive SQL shell for a Quillon server (see Shell.h for what it takes).
#include <unistd.h>

#include <csignal>
#include <clocale>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <memory>

#include "Interrupts.h"
#include "LineReader.h"
#include "Shell.h"
#include "ShellOptions.h"
#include "client/ClientError.h"
#include "client/Session.h"

namespace {

using namespace quillon;
using namespace quillon::sqlshell;

// Also returned when the input file cannot be read, when the session cannot be opened and when a
// client error reaches main.
constexpr int kUsageStatus = 2;

// Runs batch input. Once Line returns false, Finish is skipped, so text left after an error or \q
// is not run. A last line without a line break is still read.
void Feed(TShell& shell, std::istream& in) {
    std::string line;
    while (std::getline(in, line))
        if (!shell.Line(line)) return;
    shell.Finish();
}

void Interactive(TShell& shell, client::TSession& session, const std::string& url) {
    // A client error here is not caught in this function; it ends the shell through the handler in
    // main.
    const client::TServerConfig config = session.Config();
    std::cout << "Connected to " << url << " (protocol version " << config.Version << ", " << config.SqlDialect
              << "). End statements with ';', \\? for help, \\q to quit." << std::endl;
    TLineReader reader;
    std::string line;
    for (;;) {
        switch (reader.Read(shell.Prompt(), line)) {
            // The end of input leaves without calling Finish, so a half-typed statement is
            // dropped.
            case TLineReader::TResult::End: return;
            // Ctrl+C at the prompt discards the lines typed so far and the loop shows a fresh
            // prompt; it does not end the shell.
            case TLineReader::TResult::Interrupted: shell.Discard(); break;
            case TLineReader::TResult::Line:
                if (!shell.Line(line)) return;
                break;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Character classes for the display width of UTF-8; messages and numbers stay in the C locale.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    // A reader of our output that went away makes a write fail instead of ending the shell.
    ::signal(SIGPIPE, SIG_IGN);
    TShellOptions options;
    try {
        options = TShellOptions::Parse(std::vector<std::string>(argv + 1, argv + argc), std::getenv("QUILLON_PASSWORD"));
    } catch (const TUsageError& e) {
        std::cerr << "quillon-sql: " << e.what() << "\n" << kUsageText;
        return kUsageStatus;
    }
    // Requested help goes to stdout with status 0, whereas the usage text after a bad option goes
    // to stderr with status 2.
    if (options.Help) {
        std::cout << kUsageText;
        return 0;
    }
    std::ifstream file;
    if (options.File) {
        // Opened before the session is made, so a wrong file name is reported without waiting for
        // the server.
        file.open(*options.File, std::ios::binary);
        if (!file) {
            std::cerr << "quillon-sql: cannot read " << *options.File << "\n";
            return kUsageStatus;
        }
    }
    InstallInterruptHandler();

    std::unique_ptr<client::TSession> session;
    try {
        client::TSessionOptions sessionOptions;
        sessionOptions.Url = options.Url;
        sessionOptions.UserName = options.UserName;
        sessionOptions.Password = options.Password;
        sessionOptions.Tls.CaFile = options.CaFile;
        // One option sets both the connect and the read time-out. Without it the library's
        // defaults stay.
        if (options.Timeout) sessionOptions.Timeouts = {*options.Timeout, *options.Timeout};
        sessionOptions.ClientId = "quillon-sql";
        session = std::make_unique<client::TSession>(std::move(sessionOptions));
    } catch (const client::EClientError& e) {
        // The URL comes from options because sessionOptions has been moved from by now.
        std::cerr << "quillon-sql: cannot open a remote database at " << options.Url << ": " << e.what() << "\n";
        return kUsageStatus;
    }

    // The prompt needs a terminal on stdin and neither -e nor -f. The progress line also needs
    // stderr to be a terminal, or its control sequences would end up in a redirected file.
    const bool terminal = !options.Command && !options.File && isatty(STDIN_FILENO);
    TShell shell(*session, options.Format, std::cout, std::cerr, terminal, terminal && isatty(STDERR_FILENO));
    try {
        if (options.Command) {
            // Going through Feed lets -e hold several statements and lines, and the last one may
            // lack its ";".
            std::istringstream text(*options.Command);
            Feed(shell, text);
        } else if (options.File) {
            Feed(shell, file);
        } else if (terminal) {
            Interactive(shell, *session, options.Url);
        } else {
            Feed(shell, std::cin);
        }
        // Closing inside the try block means a client error at this point is still reported and
        // gives status 2 instead of ending the program with an uncaught exception.
        session->Close();
    } catch (const client::EClientError& e) {
        std::cerr << "quillon-sql: " << e.what() << "\n";
        return kUsageStatus;
    }
    // Errors at the prompt were already shown to the user, so an interactive session that closes
    // normally ends with 0; batch input passes on the status of its failure.
    return terminal ? 0 : shell.ExitStatus();
}
