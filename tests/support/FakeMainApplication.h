#pragma once
// A stand-in for the main application: an executable shell script named Quillon.exe in a fresh
// temporary folder whose path contains blanks ("<tmp>/quillon-test-XXXXXX/folder with blanks").
// It records its process id, working folder and arguments in record.txt beside itself, then
// either ends or keeps running until killed.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/TempFolder.h"

namespace quillon::test {

namespace fs = std::filesystem;

struct TRecord {
    int Pid = 0;
    fs::path WorkingFolder;
    std::vector<std::string> Arguments;
};

class TFakeMainApplication {
public:
    enum class TMode { ExitAtOnce, KeepRunning };

    explicit TFakeMainApplication(TMode mode) : folder_(root_.Path() / "folder with blanks"), mode_(mode) {
        fs::create_directory(folder_);
        // Concatenations start from a named string: g++ 12 at -O3 reports a false overlap
        // (-Wrestrict, GCC bug 105329) when a literal is prepended to a temporary one.
        const std::string recordFile = (folder_ / "record.txt").string();
        const std::string record = "'" + recordFile + "'";
        std::string script = "#!/bin/sh\n";
        script += "{ echo $$; pwd; for a in \"$@\"; do echo \"$a\"; done; } > " + record + ".tmp\n";
        script += "mv " + record + ".tmp " + record + "\n";
        script += mode == TMode::KeepRunning ? "exec sleep 600\n" : "exit 0\n";
        fs::permissions(root_.Write("folder with blanks/Quillon.exe", script), fs::perms::owner_all);
    }
    TFakeMainApplication(const TFakeMainApplication&) = delete;
    TFakeMainApplication& operator=(const TFakeMainApplication&) = delete;
    // A script that keeps running has always been started; it is killed once it has recorded
    // itself, so that no stray process survives the test.
    ~TFakeMainApplication() {
        if (mode_ == TMode::KeepRunning && AwaitRecord()) kill(ReadRecord().Pid, SIGKILL);
    }

    const fs::path& Folder() const noexcept { return folder_; }
    fs::path Program() const { return Folder() / "Quillon.exe"; }
    bool HasRecord() const { return fs::exists(Folder() / "record.txt"); }

    // Waits generously for the script to have run.
    TRecord WaitForRecord() const {
        if (!AwaitRecord()) throw std::runtime_error("Quillon.exe did not run");
        return ReadRecord();
    }

private:
    bool AwaitRecord() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!HasRecord() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return HasRecord();
    }

    TRecord ReadRecord() const {
        std::ifstream in(Folder() / "record.txt");
        TRecord record;
        std::string line;
        std::getline(in, line);
        record.Pid = std::stoi(line);
        std::getline(in, line);
        record.WorkingFolder = line;
        while (std::getline(in, line)) record.Arguments.push_back(line);
        return record;
    }

    TTempFolder root_;
    fs::path folder_;
    TMode mode_;
};

}  // namespace quillon::test
