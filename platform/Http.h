#pragma once
// The program's HTTP client: GET requests, redirects followed, TLS always verified.

#include <chrono>
#include <functional>
#include <string>

namespace velumo {

struct HttpRequest {
    std::string url;
    // The longest wait without data (to connect, or between two pieces of the body); a slow
    // transfer that keeps coming is not cut.
    std::chrono::milliseconds timeout{20000};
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
    // Starts the request; `done` runs on one of the client's threads, never the caller's.
    virtual void get(const HttpRequest& request, std::function<void(HttpResponse)> done) = 0;
};

}  // namespace velumo
