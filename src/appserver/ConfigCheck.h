#pragma once
// --check-config: reads the configuration as a start would, prints the effective settings with
// every secret masked, and tries one database attachment.

#include <filesystem>
#include <ostream>

namespace quillon::appserver {

// `configFile` as for ReadConfig. The settings go to `out`; each problem (a configuration that
// cannot be read, HTTPS set up with missing files, no database, a failed attachment) goes to
// `err`. Returns the exit status: 0 without problems, else 1.
int RunConfigCheck(const std::filesystem::path& appName, const std::filesystem::path& configFile,
                   std::ostream& out, std::ostream& err);

}  // namespace quillon::appserver
