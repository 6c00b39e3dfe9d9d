#pragma once
// The quillon-sql binary built by this tree, run to its end as users run it: stdin from
// /dev/null, stdout and stderr into files, so a large result passes without the test holding it
// in a pipe.

#include <string>
#include <vector>

namespace quillon::testing {

struct TSqlRun {
    int Status = -1;  // exit code, 128 + signal number when a signal ended it
    std::string Out;
    std::string Err;
    long PeakRssKb = 0;
};

// Runs quillon-sql with `args`; `environment` entries are added to the test's own. Without
// `keepOutput` stdout goes to /dev/null.
TSqlRun RunSql(const std::vector<std::string>& args, const std::vector<std::string>& environment = {},
               bool keepOutput = true);

}  // namespace quillon::testing
