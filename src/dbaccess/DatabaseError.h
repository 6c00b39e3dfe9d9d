#pragma once
// EDatabaseError: an error the database reported, with Firebird's own text. Besides the message it
// says whether the attachment is gone (the remote database cannot recover and must be replaced) and
// whether the statement ended because somebody cancelled it (the engine then says who and why),
// and, when the database gave them, its SQLSTATE (as the code) and its primary error number.

#include <string>

#include "common/Exception.h"

namespace quillon::dbaccess {

enum class TDatabaseErrorCause { Other, ConnectionLost, Cancelled };

class EDatabaseError : public Exception {
public:
    explicit EDatabaseError(const std::string& message, TDatabaseErrorCause cause = TDatabaseErrorCause::Other,
                            std::string code = {}, long gds = 0)
        : Exception(message, "EDatabaseError", std::move(code)), cause_(cause), gds_(gds) {}

    TDatabaseErrorCause Cause() const noexcept { return cause_; }
    long Gds() const noexcept { return gds_; }  // 0: none
    bool ConnectionLost() const noexcept { return cause_ == TDatabaseErrorCause::ConnectionLost; }
    bool Cancelled() const noexcept { return cause_ == TDatabaseErrorCause::Cancelled; }

private:
    TDatabaseErrorCause cause_;
    long gds_;
};

}  // namespace quillon::dbaccess
