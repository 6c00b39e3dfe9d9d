#pragma once
// One request handed straight to a module, without a server: for what only a direct call can
// set up (a chosen peer address, many requests at once without sockets).

#include <string>
#include <vector>

#include "http/WebModule.h"

namespace quillon::remotedb::testing {

class TRecordingSink final : public http::TResponseSink {
public:
    void SendHeaders(int status, const http::THeaderCollection&, bool) override { Status = status; }
    void SendBody(const void* data, std::size_t size) override { Body.append(static_cast<const char*>(data), size); }
    void Finish(const http::THeaderCollection&) override {}

    int Status = 0;
    std::string Body;
};

struct TDirectRequest {
    TDirectRequest(std::string method, std::string target, http::THeaderCollection headers = {},
                   std::string remoteAddress = "127.0.0.1", std::string body = {})
        : Request(std::move(method), std::move(target), std::move(headers), std::move(body),
                  std::move(remoteAddress)),
          Response(Sink),
          Context(Request, Response, Request.PathSegments()) {}

    // Runs the module and completes the response; returns the status.
    template <class TModule>
    int Run(TModule& module) {
        module.ProcessRequest(Context);
        Response.Complete();
        return Sink.Status;
    }

    TRecordingSink Sink;
    http::TWebRequest Request;
    http::TWebResponse Response;
    http::TWebContext Context;
};

}  // namespace quillon::remotedb::testing
