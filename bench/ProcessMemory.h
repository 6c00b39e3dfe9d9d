#pragma once
// Resident memory of a process from /proc: `process` is a process id or "self".

#include <fstream>
#include <stdexcept>
#include <string>

namespace quillon::bench {

// A "kB" line of /proc/<process>/status, e.g. "VmRSS" or "VmHWM".
inline long StatusKb(const std::string& process, const std::string& key) {
    std::ifstream status("/proc/" + process + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
    throw std::runtime_error("no " + key + " for process " + process);
}

// Restarts the peak resident size (VmHWM) of the process from its current resident size.
inline void ResetPeak(const std::string& process) {
    std::ofstream clear("/proc/" + process + "/clear_refs");
    clear << "5" << std::flush;
    if (!clear) throw std::runtime_error("cannot write /proc/" + process + "/clear_refs");
}

}  // namespace quillon::bench
