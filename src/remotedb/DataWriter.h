#pragma once
// Encoding of result data: field descriptions, rows and the in-band error record.

#include <exception>

#include "common/Stream.h"
#include "dbaccess/Dataset.h"

namespace quillon::remotedb {

// One description per field definition that is neither ftUnknown nor hidden, in order.
void WriteFieldDefs(TOutStream& stream, const dbaccess::TDBDataset& dataset);
// The current row: one length-prefixed value per field, handed to the stream in one write once
// every value is encoded, so a value that fails leaves nothing of the row in the stream.
void WriteRow(TOutStream& stream, dbaccess::TDBDataset& dataset);
// Every row from the current one to the end, written as it is read.
void WriteRows(TOutStream& stream, dbaccess::TDBDataset& dataset);
// The error record: Int32 -2, then the UTF-8 text "<kind name>: <message>" with its length.
void WriteError(TOutStream& stream, const std::exception& error);

// The Int32 -1 that separates field descriptions from rows in "openfields" answers.

}  // namespace quillon::remotedb
