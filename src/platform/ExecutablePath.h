#pragma once
// Where the running program lives. Files that ship beside the executable (the main application
// the launcher starts, the server's connect.ini) are found through it, never through the
// current directory, which depends on how the program was started.

#include <filesystem>

namespace quillon::platform {

// Absolute path of the running executable with symbolic links resolved.
// Throws std::filesystem::filesystem_error when the system cannot tell.
std::filesystem::path ExecutablePath();

// The folder that holds the running executable.
std::filesystem::path ExecutableFolder();

}  // namespace quillon::platform
