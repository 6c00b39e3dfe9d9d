#pragma once
// The declared precision of a NUMERIC/DECIMAL column, which Firebird's
// message metadata does not carry. Looked up in the system tables once per column and connection.

#include <string>

#include "firebird/FirebirdConnection.h"

namespace quillon::firebird {

// The precision declared for `field` of table or view `relation`; 0 when not known (an
// expression, a procedure output).
int DeclaredPrecision(TFirebirdConnection& connection, Firebird::ITransaction* tx,
                      const std::string& relation, const std::string& field);

}  // namespace quillon::firebird
