// The real QuillonAppserver under systemd's journal: with stderr as the journal's stream, each
// entry reaches the journal once, with its fields (an access-log entry with the request's), and
// nothing is written to stderr besides.
// The journal is a stand-in: a datagram socket at journald's path inside a mount namespace of
// the test's own, where the journal's folder is a private tmpfs.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FirebirdTestSupport.h"
#include "integration/AppserverProcess.h"
#include "integration/FreePort.h"
#include "support/HttpTestClient.h"

namespace quillon::testing {
namespace {

// Runs the server in a forked child that owns the mount namespace and the socket, and judges the
// entries in the parent. RunUnderJournal starts the server, collects datagrams through Receive
// around one request and a SIGTERM, and writes them all to a pipe. The test reads that pipe to its
// end, cuts the text with Split and counts the entries by event number. Entries contain newlines
// themselves, hence a separate control character between them.
constexpr char kEntrySeparator = '\x1e';

// Everything the stand-in journal received within `wait`, entries separated by kEntrySeparator.
std::string Receive(int socket, std::chrono::milliseconds wait, std::string_view until = {}) {
    std::string entries;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    char datagram[65536];
    while (std::chrono::steady_clock::now() < deadline) {
        // The search covers all text gathered so far, so a match ends the wait early. With an
        // empty `until` the whole period is waited out; a text that never comes is no error here.
        if (!until.empty() && entries.find(until) != std::string::npos) break;
        pollfd p{socket, POLLIN, 0};
        // Short slices let the loop look at the deadline about every 100 ms; a timeout or an
        // interrupted poll just goes round again.
        if (::poll(&p, 1, 100) <= 0) continue;
        // One recv takes exactly one datagram, which is one entry; anything beyond the buffer's
        // size would be cut off.
        const ssize_t n = ::recv(socket, datagram, sizeof datagram, 0);
        if (n > 0) entries.append(datagram, static_cast<std::size_t>(n)) += kEntrySeparator;
    }
    return entries;
}

// In a child process: the stand-in journal, the server started with its stderr as the journal's
// stream, one request that creates a remote database, and SIGTERM. Writes what the journal received to
// `out`; the exit status names the step that failed.
int RunUnderJournal(const TAppserverProcess& server, std::uint16_t port, int out) {
    // Needs the privilege to create mount namespaces. It affects this child and the processes it
    // forks, not the test process.
    if (::unshare(CLONE_NEWNS) != 0) return 10;
    // Without private propagation, the tmpfs mounted next could spread to the system's own
    // namespace and cover its /run/systemd.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 11;
    if (::mount("journal", "/run/systemd", "tmpfs", 0, "mode=755") != 0) return 12;
    if (::mkdir("/run/systemd/journal", 0755) != 0) return 13;
    // Bound before the server starts, so that even its first entry finds a receiver and waits in
    // the queue.
    const int journal = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "/run/systemd/journal/socket");
    if (::bind(journal, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 14;

    const std::string err = (server.Folder() / "stderr.log").string();
    // Close-on-exec applies to this descriptor only; the copy that dup2 makes as stderr stays open
    // in the server.
    const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    struct stat status {};
    if (errFd < 0 || ::fstat(errFd, &status) != 0) return 15;
    // JOURNAL_STREAM holds device and inode of the journal's stream, joined by a colon: device 5
    // and inode 70 give "5:70". Naming the log file here makes the server's stderr match it.
    const std::string stream = std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
    const std::string program = (server.Folder() / "QuillonAppserver").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(errFd, STDERR_FILENO);
        ::setenv("JOURNAL_STREAM", stream.c_str(), 1);
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The request is sent after the start entry has arrived, or after 60 seconds without it.
    std::string entries = Receive(journal, std::chrono::seconds(60), "QUILLON_EVENT=0x40000002");
    HttpTestRequest request;
    request.port = port;
    request.method = "POST";
    request.path = "/";
    const HttpResult created = Send(request);
    // Waits for the access entry before SIGTERM is sent.
    entries += Receive(journal, std::chrono::seconds(10), "QUILLON_COMMAND=");
    // Not a journal entry: it carries the new database's id through the pipe, so that the parent
    // can compare it with the logged one.
    entries += "CREATED=" + created.Header("remdb-db-id") + kEntrySeparator;
    ::kill(pid, SIGTERM);
    int exit = 0;
    ::waitpid(pid, &exit, 0);
    // The server has exited by now, so this picks up what is still queued, such as the stop entry.
    entries += Receive(journal, std::chrono::milliseconds(300));
    // A pipe may take only part of the data in one write, so the loop goes on from `done`.
    for (std::size_t done = 0; done < entries.size();) {
        const ssize_t n = ::write(out, entries.data() + done, entries.size() - done);
        if (n <= 0) return 16;
        done += static_cast<std::size_t>(n);
    }
    // Decided after the writing, so the parent can show the entries even when the server ended
    // badly.
    return WIFEXITED(exit) && WEXITSTATUS(exit) == 0 ? 0 : 17;
}

std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    // A separator at the end adds no empty part: two entries, each followed by one, give two
    // parts, and empty text gives none.
    for (std::string part; std::getline(in, part, kEntrySeparator);) parts.push_back(part);
    return parts;
}

TEST(JournalE2E, UnderTheJournalEachEntryGoesThereOnceWithItsFields) {
    const testfb::TTestDatabase database;
    TAppserverProcess server;
    const std::uint16_t port = FreePort();
    std::string ini = "[Appserver]\nHTTPPort=" + std::to_string(port) + "\nAccessLog=1\n\n[Parameter]\n";
    for (const auto& line : database.ConnectionParams()) ini += line + "\n";
    server.WriteConfig(ini);
    int channel[2];
    ASSERT_EQ(::pipe(channel), 0);
    // The child leaves by _exit, so the destructors of `database` and `server` run in the parent
    // alone.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        ::_exit(RunUnderJournal(server, port, channel[1]));
    }
    ::close(channel[1]);
    std::string received;
    char block[4096];
    // Read to the end before waitpid: a child blocked on a full pipe would never exit. The end
    // comes only when every write end is closed, the parent's own included.
    for (ssize_t n; (n = ::read(channel[0], block, sizeof block)) > 0;) received.append(block, static_cast<std::size_t>(n));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // 10 to 16 name a failed step of the setup or the transfer, 17 a server that did not exit with
    // 0.
    ASSERT_EQ(WEXITSTATUS(status), 0) << received;

    const std::vector<std::string> entries = Split(received);
    ASSERT_FALSE(entries.empty());
    const auto marker = std::find_if(entries.begin(), entries.end(),
                                     [](const std::string& entry) { return entry.starts_with("CREATED="); });
    ASSERT_NE(marker, entries.end()) << received;
    const std::string createdId = marker->substr(std::string("CREATED=").size());
    int started = 0;
    int stopped = 0;
    int warned = 0;
    int accessed = 0;
    for (const std::string& entry : entries) {
        if (entry.starts_with("CREATED=")) continue;
        EXPECT_NE(entry.find("SYSLOG_IDENTIFIER=ServiceQuillon\n"), std::string::npos) << entry;
        if (entry.find("QUILLON_EVENT=0x40000002\n") != std::string::npos) {
            ++started;
            EXPECT_NE(entry.find("PRIORITY=6\n"), std::string::npos) << entry;
            EXPECT_NE(entry.find("MESSAGE=The service was started."), std::string::npos) << entry;
        }
        if (entry.find("QUILLON_EVENT=0x40000001\n") != std::string::npos) ++stopped;
        const bool access = entry.find("QUILLON_COMMAND=") != std::string::npos;
        // An access entry with this event number must not count as the warning.
        if (entry.find("QUILLON_EVENT=0x40000007\n") != std::string::npos && !access) {
            ++warned;  // no credentials set
            EXPECT_NE(entry.find("PRIORITY=4\n"), std::string::npos) << entry;
        }
        if (access) {
            ++accessed;
            // The duration varies, so only its field name is checked.
            const std::vector<std::string> fields = {"QUILLON_COMMAND=new\n", "QUILLON_STATUS=201\n",
                                                     "QUILLON_CLIENT_IP=127.0.0.1\n", "QUILLON_DB_ID=" + createdId + "\n",
                                                     "QUILLON_DURATION_MS=", "PRIORITY=6\n"};
            for (const std::string& field : fields)
                EXPECT_NE(entry.find(field), std::string::npos) << field << " in " << entry;
        }
    }
    // Exact counts catch both a lost entry and one sent twice.
    EXPECT_EQ(accessed, 1) << received;
    EXPECT_EQ(started, 1) << received;
    EXPECT_EQ(stopped, 1) << received;
    EXPECT_EQ(warned, 1) << received;
    EXPECT_EQ(server.Stderr(), "");  // nothing twice
}

}  // namespace
}  // namespace quillon::testing
