// quillon-sql as users run it, against the real server binary: output formats, parameters,
// transactions, exit statuses, a long result in bounded memory, and the interactive mode on a
// pseudo-terminal (line editing, continuation prompt, Ctrl+C at the prompt and while a statement
// runs).
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "DemoServer.h"
#include "QuillonSqlProcess.h"
#include "integration/FreePort.h"
#include "support/TempFolder.h"

namespace {

using namespace quillon;
using quillon::test::TTempFolder;
using quillon::testing::RunSql;
using quillon::testing::TDemoServer;
using quillon::testing::TSqlRun;
namespace fs = std::filesystem;

// All tests of the suite share one server, since starting one means a new database and process.
// Each test must therefore leave the demo rows as it found them; exact outputs and counts in the
// others depend on them.
class QuillonSqlE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new TDemoServer(); }
    static void TearDownTestSuite() { delete server_; }
    // Runs the shell once with the statements as an argument, so variables and an open transaction
    // do not carry over from one call to the next.
    static TSqlRun Sql(const std::string& statements, const std::string& format = "table") {
        return RunSql({"--url", server_->Url(), "--format", format, "-e", statements});
    }
    static TDemoServer* server_;
};
TDemoServer* QuillonSqlE2E::server_ = nullptr;

struct TOutputCase {
    const char* Format;
    const char* Sql;
    const char* Expected;
};

TEST_F(QuillonSqlE2E, PrintsTablesCsvAndJsonExactly) {
    // Whole outputs are compared, blanks and line ends included. Tables align numbers to the right
    // and write NULL out. CSV ends lines with CRLF, quotes a value with a comma or a quote,
    // doubles inner quotes, and tells an empty string ("") from null (nothing). JSON keeps numbers
    // and booleans unquoted and escapes the tab. The update sets city to itself: it reports 2 rows
    // yet changes nothing for later tests.
    const std::vector<TOutputCase> cases = {
        {"table", "select id, name, city, since from customers order by id",
         " ID | NAME          | CITY  | SINCE\n"
         "----+---------------+-------+------------\n"
         "  1 | Anna Berger   | Graz  | 2019-03-01\n"
         "  2 | Jonas Maier   | Linz  | 2020-11-15\n"
         "  3 | Zoë Lindqvist | Malmö | 2022-06-30\n"
         "(3 rows)\n"},
        {"table", "select id, total, note from orders order by id",
         " ID | TOTAL  | NOTE\n"
         "----+--------+-------------\n"
         "  1 | 129.90 | first order\n"
         "  2 |  42.00 | NULL\n"
         "  3 | 980.50 | express\n"
         "  4 |  15.25 | NULL\n"
         "(4 rows)\n"},
        {"table", "select n from numbers where n < 0", " N\n---\n(0 rows)\n"},
        {"table", "update customers set city = city where id <= 2", "OK, 2 rows affected\n"},
        {"csv",
         "select o.id, c.name, o.ordered_at, o.total, o.note from orders o"
         " join customers c on c.id = o.customer_id order by o.id",
         "ID,NAME,ORDERED_AT,TOTAL,NOTE\r\n"
         "1,Anna Berger,2024-01-10 09:30:00,129.90,first order\r\n"
         "2,Anna Berger,2024-02-02 14:05:00,42.00,\r\n"
         "3,Jonas Maier,2024-02-17 11:45:00,980.50,express\r\n"
         "4,Zoë Lindqvist,2024-03-05 16:20:00,15.25,\r\n"},
        {"csv", "select 'a,b' as x, 'say \"hi\"' as y, '' as z, cast(null as varchar(1)) as w from rdb$database",
         "X,Y,Z,W\r\n\"a,b\",\"say \"\"hi\"\"\",\"\",\r\n"},
        {"json",
         "select id, name, since, true as ok, cast(null as integer) as nothing,"
         " cast(0.5 as double precision) as half, cast(-0.0012 as numeric(9,4)) as d,"
         " cast('12:00:00.5' as time) as t, 'tab\there' as s from customers where id = 3",
         "{\"ID\":3,\"NAME\":\"Zoë Lindqvist\",\"SINCE\":\"2022-06-30\",\"OK\":true,\"NOTHING\":null,"
         "\"HALF\":0.5,\"D\":-0.0012,\"T\":\"12:00:00.500\",\"S\":\"tab\\there\"}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Format) + ": " + c.Sql);
        const TSqlRun run = Sql(c.Sql, c.Format);
        EXPECT_EQ(run.Status, 0) << run.Err;
        EXPECT_EQ(run.Out, c.Expected);
    }
}

// Three scripts: variables, a rollback, and a file whose text makes it hard to find the ends of
// statements. The last two change customers, and both restore it.
TEST_F(QuillonSqlE2E, ParametersTransactionsAndScripts) {
    // Variables outlast the statement that first uses them: id is still 2 in the second query,
    // where Malmö and id > 2 leave customer 3. The last statement also runs without a closing
    // semicolon.
    TSqlRun run = Sql("\\set id 2\nselect name from customers where id = :id;\n"
                   "\\set town Malmö\nselect id from customers where city = :town and id > :id",
                   "csv");
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out, "NAME\r\nJonas Maier\r\nID\r\n3\r\n");

    // The city read after the rollback must be the original one. In CSV the update adds nothing to
    // the output, so only the query's two lines are expected.
    run = Sql("\\begin\nupdate customers set city = 'Wien' where id = 1;\n\\rollback\n"
              "select city from customers where id = 1;",
              "csv");
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out, "CITY\r\nGraz\r\n");

    TTempFolder folder;
    // The semicolons inside the string literal and the comment must not end a statement, nor may
    // the double quotes open anything. A wrong split would break the insert.
    std::ofstream(folder.Path() / "script.sql") << "\\begin\n"
                                                   "insert into customers values (9, 'Script; \"quoted\"', 'Bern',\n"
                                                   "  '2024-01-01'); -- a comment; with a semicolon\n"
                                                   "\\commit\n"
                                                   "delete from customers where id = 9 and city = 'Bern'";
    run = RunSql({"--url", server_->Url(), "-f", (folder.Path() / "script.sql").string()});
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out, "OK, 1 row affected\nOK, 1 row affected\n");
    // Counted over a session of its own: 3 means that the insert was committed and the delete
    // after it took effect outside a transaction.
    EXPECT_EQ(server_->QueryInt("select count(*) from customers"), 3);
}

// Status 1 stands for a statement or command that failed, status 2 for wrong usage or a failed
// connection. A script can rely on the difference, so each case checks the number as well as the
// message.
TEST_F(QuillonSqlE2E, ExitStatusTellsSqlErrorsFromUsageAndConnectionErrors) {
    // The delete must not run. It would empty orders, and the count of 4 below shows that the
    // shell stopped at the first error.
    TSqlRun run = Sql("select * from no_such_table; delete from orders;");
    EXPECT_EQ(run.Status, 1);
    EXPECT_NE(run.Err.find("ERROR: [42S02] "), std::string::npos) << run.Err;  // with its SQLSTATE
    EXPECT_NE(run.Err.find("NO_SUCH_TABLE"), std::string::npos) << run.Err;
    EXPECT_EQ(server_->QueryInt("select count(*) from orders"), 4) << "the script went on after its error";

    // The variable was never set, so the message has to name it.
    run = Sql("select :missing from rdb$database;");
    EXPECT_EQ(run.Status, 1);
    EXPECT_NE(run.Err.find(":missing has no value"), std::string::npos) << run.Err;

    run = Sql("\\commit");
    EXPECT_EQ(run.Status, 1);
    EXPECT_NE(run.Err.find("Cannot commit. Database is not in a transaction."), std::string::npos) << run.Err;

    // A port that was just found free, so nothing is expected to listen on it and the connection
    // is refused.
    const std::uint16_t closed = quillon::testing::FreePort();
    run = RunSql({"--url", "http://127.0.0.1:" + std::to_string(closed), "-e", "select 1 from rdb$database;"});
    EXPECT_EQ(run.Status, 2);
    EXPECT_NE(run.Err.find("cannot connect"), std::string::npos) << run.Err;

    // An unknown format, two sources of statements, an unknown option, an option without its
    // value, an address without a scheme, and a password file that does not exist.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--format", "xml"}, {"-e", "x", "-f", "y"}, {"--bogus"}, {"--url"}, {"--url", "localhost:8080", "-e", "x"},
             {"--password-file", "/nonexistent/file", "-e", "x"}}) {
        run = RunSql(args);
        EXPECT_EQ(run.Status, 2) << args[0];
        EXPECT_FALSE(run.Err.empty());
    }
}

TEST_F(QuillonSqlE2E, AResultOfManyRowsStreamsInBoundedMemory) {
    // 300 000 rows of about 600 bytes on the wire: some 180 MB pass through the shell.
    const TSqlRun run = RunSql({"--url", server_->Url(), "--format", "csv", "-e",
                             "select a.n, b.n, rpad('x', 300, 'y') from numbers a cross join numbers b where a.n < 300"},
                            // In the sanitizer build freed memory would wait in AddressSanitizer's
                            // quarantine (256 MB) and count as resident; this measures the shell.
                            {"ASAN_OPTIONS=quarantine_size_mb=0"}, false);
    EXPECT_EQ(run.Status, 0) << run.Err;
    // 64 MiB is well below the 180 MB that pass through, so a shell that collected the result
    // before printing it would go over the limit.
    EXPECT_LT(run.PeakRssKb, 64 * 1024) << "peak RSS in KiB";
}

// Uses a server of its own, because the shared one runs without credentials.
TEST(QuillonSqlE2ESecured, CredentialsComeFromAFileOrTheEnvironment) {
    TDemoServer server({.UserName = "quillon", .Password = "s3cret", .Tls = false});
    TTempFolder folder;
    // The file ends with a newline, as an editor would leave it; the login succeeds only if that
    // newline is not taken as part of the password.
    std::ofstream(folder.Path() / "password") << "s3cret\n";
    const std::string sql = "select count(*) from customers";
    TSqlRun run = RunSql({"--url", server.Url(), "--user", "quillon", "--password-file",
                       (folder.Path() / "password").string(), "--format", "csv", "-e", sql});
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out, "COUNT\r\n3\r\n");
    run = RunSql({"--url", server.Url(), "--user", "quillon", "--format", "csv", "-e", sql}, {"QUILLON_PASSWORD=s3cret"});
    EXPECT_EQ(run.Out, "COUNT\r\n3\r\n") << run.Err;
    // A rejected login counts as a connection error, hence status 2, and the HTTP status 401 must
    // show in the message.
    run = RunSql({"--url", server.Url(), "--user", "quillon", "-e", sql}, {"QUILLON_PASSWORD=wrong"});
    EXPECT_EQ(run.Status, 2);
    EXPECT_NE(run.Err.find("401"), std::string::npos) << run.Err;
}

// quillon-sql on the slave side of a pseudo-terminal, driven like a user at the keyboard.
class TTerminal {
public:
    // forkpty returns twice: the parent keeps the master side and the child's pid, while the child
    // has the slave side as its standard input, output and error.
    explicit TTerminal(const std::vector<std::string>& args, const std::string& home) {
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            // With its home in a temporary folder the shell writes its history there and leaves
            // the user's own file alone.
            setenv("HOME", home.c_str(), 1);
            setenv("TERM", "dumb", 1);
            // execv wants an array of char pointers that ends with a null. The strings belong to
            // `args` and stay alive until the call; the const_casts only satisfy its signature.
            std::vector<char*> argv = {const_cast<char*>(QUILLON_SQL_BIN)};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(QUILLON_SQL_BIN, argv.data());
            // Reached only if execv failed. _exit skips the exit handlers and stream buffers
            // copied from the test process, which would otherwise run or be flushed a second time.
            _exit(127);
        }
    }
    ~TTerminal() {
        // A negative status_ means that Wait has not collected the child, as after a failed
        // assertion. It is then killed and reaped; once Wait has run, the pid may belong to
        // another process and must not be signalled.
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(master_);
    }

    // Keys arrive as a keyboard would send them: Enter is \r and Ctrl+C is \x03. A short write is
    // a fatal failure.
    void Type(const std::string& keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }

    // Reads until `text` appears after what earlier calls consumed; true when it did in time.
    bool Expect(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // Searched before reading, since an earlier block may already hold the text. Moving
            // consumed_ past the match makes successive calls check the order as well: the same
            // prompt cannot satisfy two of them.
            if (const auto at = screen_.find(text, consumed_); at != std::string::npos) {
                consumed_ = at + text.size();
                return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{master_, POLLIN, 0};
            // Neither a timeout nor an interrupted poll ends the wait here; the loop goes round
            // and the deadline decides.
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char block[65536];
            const ssize_t n = read(master_, block, sizeof block);
            // The shell has gone and its side of the terminal is closed, so the text can no longer
            // appear.
            if (n <= 0) return false;
            screen_.append(block, static_cast<std::size_t>(n));
            // Only the tail matters for later expectations; a flood of rows must not pile up.
            if (consumed_ > (1u << 20)) {
                // consumed_ is an offset into screen_, so dropping the text before it means
                // starting again from 0.
                screen_.erase(0, consumed_);
                consumed_ = 0;
            }
        }
    }
    // The last lines the terminal showed, for failure messages.
    std::string Screen() const { return screen_.substr(screen_.size() > 1500 ? screen_.size() - 1500 : 0); }

    // Returns the exit status, or 128 plus the signal number, as shells do: SIGKILL (9) gives 137.
    // Storing it in status_ also tells the destructor that the child has been reaped.
    int Wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
    }

private:
    int master_ = -1;
    pid_t pid_ = -1;
    int status_ = -1;
    std::string screen_;
    std::size_t consumed_ = 0;
};

// One session from start to quit. Each Expect waits for output before the next keys are typed, so
// the steps stay in order without fixed delays.
TEST_F(QuillonSqlE2E, InteractiveModeOnATerminal) {
    TTempFolder home;
    TTerminal terminal({"--url", server_->Url()}, home.Path().string());
    ASSERT_TRUE(terminal.Expect("protocol version 3")) << terminal.Screen();
    ASSERT_TRUE(terminal.Expect("quillon> ")) << terminal.Screen();

    // A statement over two lines, with the continuation prompt between them.
    terminal.Type("select name from customers\r");
    // The first line has no semicolon, so the shell must ask for more instead of running it.
    ASSERT_TRUE(terminal.Expect("-> ")) << terminal.Screen();
    terminal.Type("where id = 2;\r");
    ASSERT_TRUE(terminal.Expect("Jonas Maier")) << terminal.Screen();
    ASSERT_TRUE(terminal.Expect("(1 row)")) << terminal.Screen();
    ASSERT_TRUE(terminal.Expect("quillon> ")) << terminal.Screen();

    // Ctrl+C at the prompt drops the half-typed statement; the next one starts afresh.
    terminal.Type("select broken");
    terminal.Type("\x03");
    // A fresh prompt shows that the input was dropped. Had "select broken" survived, the next line
    // would have been added to it.
    ASSERT_TRUE(terminal.Expect("quillon> ")) << terminal.Screen();
    terminal.Type("\\timing on\r\\begin\r");
    // Two commands were typed in one go; the changed prompt shows that both were taken and that
    // \begin opened a transaction.
    ASSERT_TRUE(terminal.Expect("quillon (transaction open)> ")) << terminal.Screen();
    terminal.Type("\\rollback\r");
    ASSERT_TRUE(terminal.Expect("quillon> ")) << terminal.Screen();

    // A long result: the progress line appears after a second; Ctrl+C cancels, the shell stays.
    terminal.Type("select a.n from numbers a, numbers b, numbers c where c.n < 5;\r");
    // The query has 1000 * 1000 * 5 = 5 million rows, enough to be still running when the progress
    // line appears and Ctrl+C is sent.
    ASSERT_TRUE(terminal.Expect(" rows/s")) << terminal.Screen();
    terminal.Type("\x03");
    ASSERT_TRUE(terminal.Expect("statement cancelled")) << terminal.Screen();
    // \timing is still on from before, so the cancelled statement reports its time too, ahead of
    // the prompt.
    ASSERT_TRUE(terminal.Expect("Time: ")) << terminal.Screen();
    ASSERT_TRUE(terminal.Expect("quillon> ")) << terminal.Screen();
    terminal.Type("select count(*) from customers;\r");
    // The count is right-aligned under the five letters of COUNT, after one leading blank: five
    // blanks and the digit. It also proves that the session still works after the cancellation.
    ASSERT_TRUE(terminal.Expect("     3")) << terminal.Screen();
    terminal.Type("\\q\r");
    EXPECT_EQ(terminal.Wait(), 0);
    // Looked for after the shell has ended, in the folder given to it as HOME.
    EXPECT_TRUE(fs::exists(home.Path() / ".quillon_sql_history"));
}

}  // namespace
