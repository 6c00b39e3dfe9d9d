#pragma once
// The remote database gauges of the metrics, measured from the registry when a scrape asks. It takes the module lock for one pass over the registry and reads only atomics there.

#include "metrics/ServerMetrics.h"
#include "remotedb/DatabaseRegistry.h"

namespace quillon::remotedb {

metrics::TDatabaseGauges MeasureDatabases(TDatabaseRegistry& registry);

}  // namespace quillon::remotedb
