#pragma once
// CreateDatabaseConnection: opens one Firebird connection with the [Parameter] lines of the
// configuration, for every new remote database.

#include <cstdint>

#include "appserver/DBConfig.h"
#include "dbaccess/DBIntf.h"

namespace quillon::appserver {

// How an attachment is made: the page cache it asks for ([Appserver] DbCachePages; 0: the
// engine's own setting) and the seconds Firebird is given to reach a database server
// ([Appserver] ConnectTimeout).
struct TAttachOptions {
    static constexpr std::int32_t kDefaultConnectTimeout = 10;
    std::uint32_t CachePages = 0;
    std::int32_t ConnectTimeout = kDefaultConnectTimeout;
};

// A connected connection whose dialect is the driver name "DevartInterBase", or nothing: every
// error is written to the event log (error entry 0xC0000006 with the error's message) and leaves
// no connection behind. The stored Password line is unscrambled for the connection only.
// Safe to call from several threads at once: `config` is only read.
dbaccess::IPtr<dbaccess::IDBConnection> CreateDatabaseConnection(const TDBConfig& config,
                                                                 const TAttachOptions& options = {}) noexcept;

// Opens a fresh attachment with the configured parameters, pings it and closes it again; raises
// the database's error when any step fails. Nothing is logged.
void CheckDatabaseConnection(const TDBConfig& config, const TAttachOptions& options = {});

}  // namespace quillon::appserver
