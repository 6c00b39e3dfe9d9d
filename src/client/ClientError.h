#pragma once
// What a client call can fail with. Every error of the library derives from EClientError, so a
// caller that only reports errors catches that one; the three kinds tell apart what a program
// does next:
// - EServerError: the server ran the request and refused it (an SQL error, a missing
//   transaction). Kind, message and code are the server's; the code is a SQLSTATE (five digits
//   and upper-case letters) or one of the server's own (lower-case words, common/ErrorCodes.h),
//   empty from a server that sends none. The remote database is still usable unless the code is
//   "connection-lost".
// - EConnectionError: the server could not be reached, refused the credentials, or answered
//   something that is not the protocol. The remote database may be gone.
// - ECancelledError: the caller cancelled the running request (see TSession::Cancel).

#include <stdexcept>
#include <string>

namespace quillon::client {

class EClientError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class EServerError : public EClientError {
public:
    EServerError(std::string kind, const std::string& message, std::string code = {})
        : EClientError(message), kind_(std::move(kind)), code_(std::move(code)) {}
    // The server's error kind name, e.g. "Exception" or "EDatabaseError".
    const std::string& Kind() const noexcept { return kind_; }
    const std::string& Code() const noexcept { return code_; }

private:
    std::string kind_;
    std::string code_;
};

class EConnectionError : public EClientError {
public:
    using EClientError::EClientError;
};

class ECancelledError : public EClientError {
public:
    ECancelledError() : EClientError("the statement was cancelled") {}
};

}  // namespace quillon::client
