#pragma once
// A stand-in for the main application: an executable shell script named Quillon.exe in a fresh
// temporary folder whose path contains blanks. It records its process id, working folder and
// arguments in record.txt beside itself, then either ends or keeps running until killed.

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quillon::launcher::test {

namespace fs = std::filesystem;

// A temporary folder "<tmp>/quillon-XXXXXX/folder with blanks", removed with everything in it.
class TTempFolder {
public:
    TTempFolder() {
        std::string pattern = (fs::temp_directory_path() / "quillon-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        folder_ = root_ / "folder with blanks";
        fs::create_directory(folder_);
    }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;
    ~TTempFolder() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    const fs::path& Path() const noexcept { return folder_; }

    void WriteFile(const std::string& name, const std::string& text, fs::perms perms) const {
        std::ofstream(folder_ / name) << text;
        fs::permissions(folder_ / name, perms);
    }

private:
    fs::path root_;
    fs::path folder_;
};

struct TRecord {
    int Pid = 0;
    fs::path WorkingFolder;
    std::vector<std::string> Arguments;
};

class TFakeMainApplication {
public:
    enum class TMode { ExitAtOnce, KeepRunning };

    explicit TFakeMainApplication(TMode mode) : mode_(mode) {
        const std::string record = "'" + (Folder() / "record.txt").string() + "'";
        folder_.WriteFile("Quillon.exe",
                          "#!/bin/sh\n"
                          "{ echo $$; pwd; for a in \"$@\"; do echo \"$a\"; done; } > " + record + ".tmp\n"
                          "mv " + record + ".tmp " + record + "\n" +
                              (mode == TMode::KeepRunning ? "exec sleep 600\n" : "exit 0\n"),
                          fs::perms::owner_all);
    }
    TFakeMainApplication(const TFakeMainApplication&) = delete;
    TFakeMainApplication& operator=(const TFakeMainApplication&) = delete;
    // A script that keeps running has always been started; it is killed once it has recorded
    // itself, so that no stray process survives the test.
    ~TFakeMainApplication() {
        if (mode_ == TMode::KeepRunning && AwaitRecord()) kill(ReadRecord().Pid, SIGKILL);
    }

    const fs::path& Folder() const noexcept { return folder_.Path(); }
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

    TTempFolder folder_;
    TMode mode_;
};

}  // namespace quillon::launcher::test
