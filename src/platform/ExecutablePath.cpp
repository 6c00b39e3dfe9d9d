/*
 * Finds the running program and its folder through the kernel's /proc/self/exe link.
 */
#include "platform/ExecutablePath.h"

namespace quillon::platform {

std::filesystem::path ExecutablePath() {
    return std::filesystem::read_symlink("/proc/self/exe");
}

std::filesystem::path ExecutableFolder() {
    return ExecutablePath().parent_path();
}

}  // namespace quillon::platform
