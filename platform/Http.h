#pragma once
// The program's HTTP client: GET requests, redirects followed, TLS always verified.

#include <chrono>
#include <functional>
#include <string>

#include "platform/Executor.h"

namespace velumo {

struct HttpRequest {
    std::string url;
    // The longest wait without data (to connect, or between two pieces of the body); a slow
    // transfer that keeps coming is not cut.
    std::chrono::milliseconds timeout{20000};
    // The longest the whole request may take, redirects included: a server that keeps sending a
    // byte now and then is cut there and the request fails.
    std::chrono::milliseconds deadline{60000};
    std::string userAgent;
    // The most of the body that is kept; past it the transfer stops and the response says so.
    size_t maxBodyBytes = 32u << 20;
};

struct HttpResponse {
    bool failed = false;  // the transfer failed: no answer, time-out, TLS or connection error
    long status = 0;      // 0 when no HTTP response arrived
    std::string body;
    std::string contentType;  // the final response's Content-Type header, empty without one
    bool truncated = false;   // the body was longer than maxBodyBytes: only its start is here
};

class HttpClient {
  public:
    virtual ~HttpClient() = default;
    // Starts the request; `done` runs on the main thread, after get() has returned. Cancelling
    // the request stops the transfer, and `done` never runs.
    virtual Request get(const HttpRequest& request, std::function<void(HttpResponse)> done) = 0;
};

}  // namespace velumo
