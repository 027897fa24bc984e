#pragma once
// The program's HTTP client: GET requests, redirects followed, TLS always verified.

#include <chrono>
#include <functional>
#include <string>

namespace velumo {

struct HttpRequest {
    std::string url;
    std::chrono::milliseconds timeout{20000};
    std::string userAgent;
};

struct HttpResponse {
    bool failed = false;  // the transfer failed: no answer, time-out, TLS or connection error
    long status = 0;      // 0 when no HTTP response arrived
    std::string body;
    std::string contentType;  // the final response's Content-Type header, empty without one
};

class HttpClient {
  public:
    virtual ~HttpClient() = default;
    // Starts the request; `done` runs on one of the client's threads, never the caller's.
    virtual void get(const HttpRequest& request, std::function<void(HttpResponse)> done) = 0;
};

}  // namespace velumo
