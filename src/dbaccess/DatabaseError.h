#pragma once
// EDatabaseError: an error the database reported, with Firebird's own text. Besides the message it
// says whether the attachment is gone (the remote database cannot recover and must be replaced) and
// whether the statement ended because somebody cancelled it (the engine then says who and why).

#include <string>

#include "common/Exception.h"

namespace quillon::dbaccess {

enum class TDatabaseErrorCause { Other, ConnectionLost, Cancelled };

class EDatabaseError : public Exception {
public:
    explicit EDatabaseError(const std::string& message, TDatabaseErrorCause cause = TDatabaseErrorCause::Other)
        : Exception(message, "EDatabaseError"), cause_(cause) {}

    TDatabaseErrorCause Cause() const noexcept { return cause_; }
    bool ConnectionLost() const noexcept { return cause_ == TDatabaseErrorCause::ConnectionLost; }
    bool Cancelled() const noexcept { return cause_ == TDatabaseErrorCause::Cancelled; }

private:
    TDatabaseErrorCause cause_;
};

}  // namespace quillon::dbaccess
