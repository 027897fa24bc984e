/*
 * Fetches HTTP and HTTPS URLs on one worker thread that drives all transfers through a single
 * libcurl multi handle. A request is queued under a mutex and the worker woken; the worker sets up
 * its easy handle, runs it beside the others and posts the finished response to the main queue.
 * Cancelling only marks the request and wakes the worker, so easy handles are made, used and freed
 * on that thread. Requests still queued or running when the client is destroyed get no answer.
 */
#include "platform/linux/http/CurlHttpClient.h"

#include <curl/curl.h>

#include <map>
#include <utility>

namespace velumo {

// One request from queue to answer. Its easy handle must leave the multi handle before this is
// destroyed, because the destructor frees it.
struct CurlHttpClient::Transfer {
    CURL* easy = nullptr;
    HttpRequest request;
    Request handle;
    std::function<void(HttpResponse)> done;  // posts to the main queue
    HttpResponse response;
    ~Transfer() {
        if (easy) curl_easy_cleanup(easy);
    }
};

// A cancelled request wakes the worker, which lets go of its transfer; the multi handle is gone
// once the client is.
struct CurlHttpClient::Wakeup {
    // Held for the wakeup call and for the cleanup, so a late cancel finds either a live multi
    // handle or null.
    std::mutex mutex;
    CURLM* multi = nullptr;
    void wake() {
        std::lock_guard lock(mutex);
        if (multi) curl_multi_wakeup(multi);
    }
};

namespace {

// Keeps at most the request's maxBodyBytes; returning less than given stops the transfer.
size_t collect(char* data, size_t size, size_t count, void* target) {
    auto* t = static_cast<CurlHttpClient::Transfer*>(target);
    std::string& body = t->response.body;
    const size_t n = size * count;
    // The inner min keeps the unsigned subtraction from wrapping. With a cap of 100 and 90 bytes
    // held, a chunk of 16 has room for 10: those are kept, the body is marked truncated and 0 is
    // returned. A chunk of exactly 10 passes as complete.
    const size_t room = t->request.maxBodyBytes - std::min(body.size(), t->request.maxBodyBytes);
    body.append(data, std::min(n, room));
    if (n <= room) return n;
    t->response.truncated = true;
    return 0;
}

}  // namespace

CurlHttpClient::CurlHttpClient(Queue& main, std::filesystem::path caFile)
    : main_(main), caFile_(std::move(caFile)), wakeup_(std::make_shared<Wakeup>()) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    wakeup_->multi = curl_multi_init();
    worker_ = std::thread([this] { run(); });
}

CurlHttpClient::~CurlHttpClient() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wakeup_->wake();
    // The worker must have ended before the multi handle it uses is cleaned up.
    worker_.join();
    std::lock_guard lock(wakeup_->mutex);
    curl_multi_cleanup(std::exchange(wakeup_->multi, nullptr));
}

Request CurlHttpClient::get(const HttpRequest& request, std::function<void(HttpResponse)> done) {
    auto t = std::make_unique<Transfer>();
    t->request = request;
    t->handle = Request::start();
    t->done = answerOnMain(main_, t->handle, std::move(done));
    Request handle = t->handle;
    {
        std::lock_guard lock(mutex_);
        incoming_.push_back(std::move(t));
    }
    wakeup_->wake();
    // Captures the shared wakeup and not the client, since the caller's handle may outlive the
    // client.
    handle.onCancel([wakeup = wakeup_] { wakeup->wake(); });
    return handle;
}

void CurlHttpClient::run() {
    CURLM* multi = wakeup_->multi;  // the worker's own until it ends
    std::map<CURL*, std::unique_ptr<Transfer>> active;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
            while (!incoming_.empty()) {
                auto t = std::move(incoming_.front());
                incoming_.pop_front();
                CURL* e = curl_easy_init();
                t->easy = e;
                curl_easy_setopt(e, CURLOPT_URL, t->request.url.c_str());
                curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
                curl_easy_setopt(e, CURLOPT_MAXREDIRS, 20L);
                // The time-out is the time without data: to connect, and then less than one
                // byte a second for that long.
                const long seconds = std::max(1L, long(t->request.timeout.count() / 1000));
                // A timeout of 2500 ms allows 2500 ms to connect but 2 s of silence, as the
                // division drops the rest. Below one second the silence limit is raised to 1,
                // because libcurl takes 0 as no limit.
                curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(t->request.timeout.count()));
                curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
                curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, seconds);
                curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, long(t->request.deadline.count()));
                curl_easy_setopt(e, CURLOPT_USERAGENT, t->request.userAgent.c_str());
                curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING,
                                 "");  // what the server compresses, decoded
                curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
                curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
                curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
                curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
                curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
                if (!caFile_.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, caFile_.c_str());
                curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &collect);
                // The raw pointer stays valid when the unique_ptr moves into the map, since the
                // Transfer itself does not move.
                curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
                curl_multi_add_handle(multi, e);
                active.emplace(e, std::move(t));
            }
        }
        // A cancelled request's transfer stops here; nobody waits for its answer.
        for (auto it = active.begin(); it != active.end();) {
            if (!it->second->handle.cancelled()) {
                ++it;
                continue;
            }
            curl_multi_remove_handle(multi, it->first);
            it = active.erase(it);
        }
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            auto it = active.find(msg->easy_handle);
            if (it == active.end()) continue;
            auto t = std::move(it->second);
            active.erase(it);
            curl_multi_remove_handle(multi, t->easy);
            HttpResponse& r = t->response;
            // A body cut at its cap is an answer, marked as cut.
            r.failed = msg->data.result != CURLE_OK &&
                       !(msg->data.result == CURLE_WRITE_ERROR && r.truncated);
            // The status stays 0 when no response came. An HTTP error such as 404 is still an
            // answer, not a failure.
            long status = 0;
            curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
            r.status = status;
            char* type = nullptr;
            if (curl_easy_getinfo(t->easy, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
                r.contentType = type;
            if (r.failed) r.body.clear();
            t->done(std::move(r));
        }
        // A wakeup sent before this call makes it return at once, so none is lost; otherwise it
        // waits for socket activity, a libcurl timer or one second.
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    for (auto& [easy, t] : active) curl_multi_remove_handle(multi, easy);
}

}  // namespace velumo
