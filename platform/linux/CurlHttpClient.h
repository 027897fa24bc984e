#pragma once
// HTTP on libcurl: one multi handle driven by one worker thread, many requests in flight.
// Certificates are always verified; `extraCA`, when given, is a CA bundle that is trusted in place
// of the system's (the tests' own authority).

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/Http.h"

namespace velumo {

class CurlHttpClient final : public HttpClient {
  public:
    explicit CurlHttpClient(std::filesystem::path caFile = {});
    ~CurlHttpClient() override;
    void get(const HttpRequest& request, std::function<void(HttpResponse)> done) override;

    struct Transfer;  // one request under way, on the worker thread

  private:
    void run();

    const std::filesystem::path caFile_;
    void* multi_;  // CURLM
    std::mutex mutex_;
    std::deque<std::unique_ptr<Transfer>> incoming_;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace velumo
