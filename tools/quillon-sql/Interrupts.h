#pragma once
// Ctrl+C in the shell: while a statement runs it cancels that statement (its session closes the
// connection); at the prompt it discards the line being typed. Either way the shell goes on.
// The handler is installed without SA_RESTART, so a blocking read returns with EINTR.

#include "client/Session.h"

namespace quillon::sqlshell {

void InstallInterruptHandler();
// The session whose statement Ctrl+C cancels; nullptr when none runs.
void SetRunningSession(client::TSession* session) noexcept;
// Whether Ctrl+C was pressed since the last call; clears the mark.
bool TakeInterrupt() noexcept;

}  // namespace quillon::sqlshell
