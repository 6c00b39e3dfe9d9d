#pragma once
// CreateDatabaseConnection: opens one Firebird connection with the [Parameter] lines of the
// configuration, for every new remote database.

#include <cstdint>

#include "appserver/DBConfig.h"
#include "dbaccess/DBIntf.h"

namespace quillon::appserver {

// A connected connection whose dialect is the driver name "DevartInterBase", or nothing: every
// error is written to the event log (error entry 0xC0000006 with the error's message) and leaves
// no connection behind. The stored Password line is unscrambled for the connection only.
// `cachePages` is the page cache the attachment asks for ([Appserver] DbCachePages; 0: the
// engine's own setting). Safe to call from several threads at once: `config` is only read.
dbaccess::IPtr<dbaccess::IDBConnection> CreateDatabaseConnection(const TDBConfig& config,
                                                                 std::uint32_t cachePages = 0) noexcept;

// Opens a fresh attachment with the configured parameters, pings it and closes it again; raises
// the database's error when any step fails. Nothing is logged.
void CheckDatabaseConnection(const TDBConfig& config, std::uint32_t cachePages = 0);

}  // namespace quillon::appserver
