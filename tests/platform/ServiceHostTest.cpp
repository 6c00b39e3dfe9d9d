/*
 * Runs RunService inside the test process, with a service that sends signals to its own process to
 * ask for a reload or a stop. The service notes the thread, the status and the number of calls it
 * sees in each method, and the tests compare these notes after RunService has returned. A local
 * datagram socket, announced through NOTIFY_SOCKET, queues the messages meant for the supervisor
 * until a test drains it. The socket must therefore exist before RunService is called.
 */
#include "platform/ServiceHost.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quillon::platform {
namespace {

// A datagram socket standing in for systemd's notification socket.
class TNotifySocket {
public:
    TNotifySocket() {
        path_ = std::filesystem::temp_directory_path() /
                ("quillon-notify-" + std::to_string(getpid()) + ".sock");
        // The path holds the process id, so test processes running side by side do not share it. A
        // file left at that path would make bind fail, hence the removal first.
        std::filesystem::remove(path_);
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot bind the notification socket");
        setenv("NOTIFY_SOCKET", path_.c_str(), 1);
    }
    ~TNotifySocket() {
        unsetenv("NOTIFY_SOCKET");
        close(fd_);
        std::filesystem::remove(path_);
    }

    std::vector<std::string> Messages() const {
        std::vector<std::string> messages;
        char buffer[512];
        ssize_t n;
        // Each recv takes one datagram, so one message becomes one string. MSG_DONTWAIT makes an
        // empty queue return -1, which ends the loop instead of blocking the test.
        while ((n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
            messages.emplace_back(buffer, static_cast<std::size_t>(n));
        return messages;
    }

private:
    std::filesystem::path path_;
    int fd_ = -1;
};

enum class TStartOutcome { Started, Refused, Throws };

class TRecordingService final : public TService {
public:
    TRecordingService(TStartOutcome outcome, int stopSignal, bool hangUpFirst = false)
        : TService("TestService"), outcome_(outcome), stopSignal_(stopSignal), hangUpFirst_(hangUpFirst) {}

    void ServiceStart(bool& Started) override {
        startThread = std::this_thread::get_id();
        // Noted before the outcome is chosen, so the status is there for a start that throws or
        // refuses as well.
        statusInStart = Status();
        ReportStatus();
        if (outcome_ == TStartOutcome::Throws) throw std::runtime_error("cannot bind");
        Started = outcome_ == TStartOutcome::Started;
        // Asked for before the start has finished: the stop must still wait for it.
        if (!Started) return;
        if (hangUpFirst_) kill(getpid(), SIGHUP);
        // Sent to the whole process while ServiceStart is still on the stack. Without this signal
        // a started service would have nothing to end it and RunService would not return.
        kill(getpid(), stopSignal_);
    }
    void ServiceReload() override {
        reloadThread = std::this_thread::get_id();
        statusInReload = Status();
        // Copies the stop count at the time of the reload: 0 means the reload came before the
        // stop, and the initial -1 means that no reload ran.
        stopsBeforeReload = stops;
        ++reloads;
        // Thrown after the notes are taken, so a test can check both the failed reload and the
        // state it ran in.
        if (reloads == 1) throw std::runtime_error("unusable certificate");
    }
    void ServiceStop(bool& Stopped) override {
        stopThread = std::this_thread::get_id();
        statusInStop = Status();
        ++stops;
        ReportStatus();
        Stopped = true;
    }
    void HandlerFailed(const std::string& message) noexcept override { failures.push_back(message); }

    std::thread::id startThread;
    std::thread::id stopThread;
    std::thread::id reloadThread;
    TServiceState statusInStart = TServiceState::Stopped;
    TServiceState statusInReload = TServiceState::Stopped;
    int reloads = 0;
    int stopsBeforeReload = -1;
    TServiceState statusInStop = TServiceState::Stopped;
    int stops = 0;
    std::vector<std::string> failures;

private:
    TStartOutcome outcome_;
    int stopSignal_;
    bool hangUpFirst_;
};

const std::string kExtend = "EXTEND_TIMEOUT_USEC=5000000";

class ServiceHostSignals : public ::testing::TestWithParam<int> {};

TEST_P(ServiceHostSignals, StopSignalRunsStopOnTheControlThreadAndExitsCleanly) {
    TNotifySocket notify;
    TRecordingService service(TStartOutcome::Started, GetParam());

    EXPECT_EQ(RunService(service), 0);

    // RunService is called on the test's thread, so a different id shows that the start ran on a
    // thread of the host's own. The next check ties the stop to that same thread.
    EXPECT_NE(service.startThread, std::this_thread::get_id());
    EXPECT_EQ(service.stopThread, service.startThread);
    EXPECT_EQ(service.stops, 1);
    EXPECT_EQ(service.statusInStart, TServiceState::StartPending);
    EXPECT_EQ(service.statusInStop, TServiceState::StopPending);
    EXPECT_EQ(service.Status(), TServiceState::Stopped);
    EXPECT_TRUE(service.failures.empty());
    // Compared as one list, so order and count both matter: two extensions before READY=1,
    // although ServiceStart calls ReportStatus once, and one more after STOPPING=1.
    const std::vector<std::string> expected{kExtend, kExtend, "READY=1", "STOPPING=1", kExtend};
    EXPECT_EQ(notify.Messages(), expected);

    sigset_t blocked;
    // With a null set the call changes nothing and just reads the mask. A signal still blocked
    // here would stay blocked for the tests that follow on this thread.
    pthread_sigmask(SIG_SETMASK, nullptr, &blocked);
    EXPECT_FALSE(sigismember(&blocked, GetParam()));
}

INSTANTIATE_TEST_SUITE_P(TermAndInt, ServiceHostSignals, ::testing::Values(SIGTERM, SIGINT));

// SIGHUP, pending before the stop signal, is taken first (a signalfd hands out the lowest number
// first): the reload runs while the service runs, off the control thread, and a failing reload
// is reported without ending the service.
TEST(ServiceHost, HangUpRunsTheReloadWhileRunningAndAFailedOneKeepsTheServiceUp) {
    TNotifySocket notify;
    TRecordingService service(TStartOutcome::Started, SIGTERM, true);

    EXPECT_EQ(RunService(service), 0);

    EXPECT_EQ(service.reloads, 1);
    // The reload has to run on the thread that called RunService, which leaves the control thread
    // to start and stop.
    EXPECT_EQ(service.reloadThread, std::this_thread::get_id());
    EXPECT_EQ(service.statusInReload, TServiceState::Running);
    EXPECT_EQ(service.stopsBeforeReload, 0);
    EXPECT_EQ(service.stops, 1);
    ASSERT_EQ(service.failures.size(), 1u);
    EXPECT_EQ(service.failures[0], "Service TestService failed to reload: unusable certificate");

    sigset_t blocked;
    pthread_sigmask(SIG_SETMASK, nullptr, &blocked);
    EXPECT_FALSE(sigismember(&blocked, SIGHUP));
}

TEST(ServiceHost, FailedStartEndsWithFailureStatusWithoutStop) {
    TNotifySocket notify;
    // A refused start returns before any signal is sent, so RunService has to come back by itself
    // and the SIGTERM given here goes unused.
    TRecordingService service(TStartOutcome::Refused, SIGTERM);

    EXPECT_EQ(RunService(service), 1);

    EXPECT_EQ(service.stops, 0);
    EXPECT_TRUE(service.failures.empty());
    // Other messages, such as extensions sent during the start, are allowed; readiness is what
    // must not be announced.
    for (const auto& message : notify.Messages()) EXPECT_NE(message, "READY=1");
}

TEST(ServiceHost, ErrorEscapingStartIsReportedAndFailsWithoutSupervisor) {
    // A value inherited from the environment would give this test a supervisor after all.
    unsetenv("NOTIFY_SOCKET");
    TRecordingService service(TStartOutcome::Throws, SIGTERM);

    EXPECT_EQ(RunService(service), 1);

    EXPECT_EQ(service.stops, 0);
    ASSERT_EQ(service.failures.size(), 1u);
    EXPECT_NE(service.failures[0].find("TestService"), std::string::npos);
    EXPECT_NE(service.failures[0].find("cannot bind"), std::string::npos);
}

}  // namespace
}  // namespace quillon::platform
