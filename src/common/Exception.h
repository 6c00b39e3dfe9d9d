#pragma once
// Errors of the whole system: an exception that carries a kind name besides its message, and may
// carry a code for programs. The kind name is what a 500 answer and an in-band error record report
// ("Exception" for the protocol engine's own errors); the code is what an answer's
// "remdb-error-code" says (remotedb/ErrorCodes.h): a SQLSTATE of the database, or one of ours.

#include <stdexcept>
#include <string>

namespace quillon {

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message, std::string kindName = "Exception", std::string code = {})
        : std::runtime_error(message), kindName_(std::move(kindName)), code_(std::move(code)) {}

    const std::string& KindName() const noexcept { return kindName_; }
    std::string Message() const { return what(); }
    // Empty when the thrower gave none.
    const std::string& Code() const noexcept { return code_; }

private:
    std::string kindName_;
    std::string code_;
};

// Kind name of any exception: our own carry one; others get a stable generic name.
inline std::string KindNameOf(const std::exception& e) {
    if (auto* q = dynamic_cast<const Exception*>(&e)) return q->KindName();
    if (dynamic_cast<const std::bad_alloc*>(&e)) return "EOutOfMemory";
    if (dynamic_cast<const std::out_of_range*>(&e)) return "ERangeError";
    if (dynamic_cast<const std::invalid_argument*>(&e)) return "EArgumentException";
    return "Exception";
}

}  // namespace quillon
