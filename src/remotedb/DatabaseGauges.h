#pragma once
// The remote database gauges of the metrics, measured from a module's registry when a scrape
// asks. It takes the module lock for one pass over the registry and reads only atomics there.

#include "metrics/ServerMetrics.h"
#include "remotedb/CustomRemoteDBModule.h"

namespace quillon::remotedb {

metrics::TDatabaseGauges MeasureDatabases(TCustomRemoteDBModule& module);

}  // namespace quillon::remotedb
