#pragma once
// Private to the SQL layer: the declared precision of a NUMERIC/DECIMAL column, which Firebird's
// message metadata does not carry. Looked up in the system tables once per column and connection.

#include <string>

#include "firebird/SQLConnectionImpl.h"

namespace quillon::dbaccess {

// The precision declared for `field` of table or view `relation`; 0 when not known (an
// expression, a procedure output).
int DeclaredPrecision(TSQLConnectionImpl& connection, Firebird::ITransaction* tx,
                      const std::string& relation, const std::string& field);

}  // namespace quillon::dbaccess
