#pragma once
// HTTP on libcurl: one multi handle driven by one worker thread, many requests in flight. The
// worker only moves bytes: every answer is handed to the main queue, so that a slow caller never
// holds up the other transfers. Certificates are always verified; `extraCA`, when given, is a CA
// bundle that is trusted in place of the system's (the tests' own authority).

#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/Http.h"

namespace velumo {

class CurlHttpClient final : public HttpClient {
  public:
    explicit CurlHttpClient(Queue& main, std::filesystem::path caFile = {});
    ~CurlHttpClient() override;
    Request get(const HttpRequest& request, std::function<void(HttpResponse)> done) override;

    struct Transfer;  // one request under way, on the worker thread
    struct Wakeup;    // what wakes the worker, shared with the requests' cancellation

  private:
    void run();

    Queue& main_;
    const std::filesystem::path caFile_;
    std::shared_ptr<Wakeup> wakeup_;
    std::mutex mutex_;
    std::deque<std::unique_ptr<Transfer>> incoming_;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace velumo
