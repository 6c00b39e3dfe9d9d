#pragma once
// How the service frameworks of every platform run a start or stop handler.

#include <exception>
#include <string>

#include "platform/ServiceHost.h"

namespace quillon::platform {

// Runs a handler, turning an escaping error into a HandlerFailed report and `false`.
template <typename Handler>
bool RunHandler(TService& service, const std::string& name, Handler&& handler) {
    try {
        bool done = false;
        handler(done);
        return done;
    } catch (const std::exception& e) {
        service.HandlerFailed("Service " + service.Name() + " " + name + ": " + e.what());
    } catch (...) {
        service.HandlerFailed("Service " + service.Name() + " " + name + ": unknown error");
    }
    return false;
}

}  // namespace quillon::platform
