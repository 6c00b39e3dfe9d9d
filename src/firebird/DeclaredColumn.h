#pragma once
// What a column's declaration says and Firebird's message metadata does not carry: the precision
// of a NUMERIC/DECIMAL column, and the bytes per character of a text column's own character set
// (the message gives the connection's). Looked up in the system tables once per column and
// connection.

#include <string>

#include "firebird/FirebirdConnection.h"

namespace quillon::firebird {

// The declaration of `field` of table or view `relation`; zeros when not known (an expression, a
// procedure output).
TDeclaredColumn DeclaredColumn(TFirebirdConnection& connection, Firebird::ITransaction* tx,
                               const std::string& relation, const std::string& field);

}  // namespace quillon::firebird
