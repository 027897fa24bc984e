/*
 * Finds a usable chat server among the endpoints and turns its streamed or whole answer into text.
 * availability() and respond() gather the settings on the calling thread, then hand start() a job
 * that runs find() and, for an answer, perform() once more. perform() blocks its thread while
 * libcurl feeds collect() and polls progress(), both working on the same Transfer. The destructor
 * sets stopping_, which the transfers watch, and then joins the threads, so a job may use `this`
 * until it ends.
 */
#include "platform/linux/http/LocalModelServer.h"

#include <curl/curl.h>

#include <algorithm>
#include <boost/json.hpp>

#include "core/Json.h"
#include "core/Utf8.h"

namespace velumo {

namespace bj = boost::json;

namespace {

// Limit on the raw bytes of one answer, event framing included: 8 << 20 is 8388608. Exactly that
// many still pass; one more ends the transfer.
constexpr size_t kMaxBytes = 8u << 20;

// State of one request. It lives on the job's stack and reaches the callbacks as a raw pointer, so
// it must stay in place until perform() returns. `stopping` has to be set first, since abandoned()
// dereferences it.
struct Transfer {
    // Whether to give up: the program is ending, or the caller no longer wants the answer.
    bool abandoned() const { return stopping->load() || request.cancelled(); }

    std::string body = {};
    bool tooBig = false;
    const std::atomic<bool>* stopping = nullptr;
    Request request = {};
    // For a streamed answer: lines of server-sent events, the text so far.
    std::string pending = {};
    std::string text = {};
    bool streamed = false;
    bool failed = false;  // the server sent an error inside the stream
    std::function<void(const std::string&)> partial = {};
};

// libcurl's write callback. Returning anything but the number of bytes offered fails the transfer,
// so a 0 here aborts it and perform() then reports status 0.
size_t collect(char* data, size_t size, size_t count, void* p) {
    auto* t = static_cast<Transfer*>(p);
    const size_t n = size * count;
    if (t->abandoned()) return 0;
    if (t->body.size() + n > kMaxBytes) {
        t->tooBig = true;
        return 0;
    }
    // Kept in full even for a stream: respond() parses it as a single JSON object when no event
    // was recognised.
    t->body.append(data, n);
    if (!t->partial) return n;
    // "data: {…}" lines, each a piece of the answer.
    t->pending.append(data, n);
    size_t end;
    // A chunk may end anywhere, so only finished lines are taken. After `data: {"cho` nothing is
    // parsed until a later chunk brings the rest and its newline.
    while ((end = t->pending.find('\n')) != std::string::npos) {
        std::string line = t->pending.substr(0, end);
        t->pending.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.starts_with("data:")) continue;
        std::string_view payload = std::string_view(line).substr(5);
        while (!payload.empty() && payload.front() == ' ') payload.remove_prefix(1);
        if (payload == "[DONE]") continue;
        const auto v = json::parse(payload);
        if (!v || !v->is_object()) continue;
        // Set by any JSON object, even one without text, so that respond() takes `text` as the
        // answer and not the body.
        t->streamed = true;
        // llama.cpp and Ollama report a failure after the 200 as {"error": …}.
        if (const auto* error = v->as_object().if_contains("error"); error && !error->is_null()) {
            // The stream is still read to its end, but respond() then drops the text, including
            // pieces already passed to partial.
            t->failed = true;
            continue;
        }
        const auto* choices = v->as_object().if_contains("choices");
        // The array may be empty, which has to be caught before element 0 is read.
        if (!choices || !choices->is_array() || choices->as_array().empty()) continue;
        const auto& first = choices->as_array()[0];
        const auto* delta = first.is_object() ? first.as_object().if_contains("delta") : nullptr;
        const auto* content =
            delta && delta->is_object() ? delta->as_object().if_contains("content") : nullptr;
        if (content && content->is_string() && !content->as_string().empty()) {
            t->text += content->as_string();
            // The caller gets the whole text so far, not the new piece: "Ho" and then "la" arrive
            // as "Ho" and "Hola".
            t->partial(t->text);
        }
    }
    return n;
}

// A nonzero result aborts the transfer. This notices a cancellation while the server is silent and
// collect() is not called.
int progress(void* p, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(p)->abandoned() ? 1 : 0;
}

// One request; the HTTP status (0 when no answer came).
long perform(const std::string& url, const std::string* postJson, std::chrono::seconds limit,
             Transfer& t) {
    CURL* easy = curl_easy_init();
    if (!easy) return 0;
    curl_slist* headers = nullptr;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its timeouts, which do not mix with several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, 3000L);
    // Covers the whole transfer, connecting included, so a stream that keeps sending is also cut
    // at the limit.
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, long(std::chrono::milliseconds(limit).count()));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    // libcurl calls the progress function only when this is off.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "Velumo");
    if (postJson) {
        headers = curl_slist_append(headers, "Content-Type: application/json");
        headers = curl_slist_append(headers, "Accept: text/event-stream, application/json");
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        // This makes the request a POST. libcurl keeps the pointer without copying the text, so
        // the string must live until the transfer ends.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, postJson->c_str());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(postJson->size()));
    }
    long status = 0;
    // The code is read only after a complete transfer: a timeout or an abort leaves 0 even if a
    // 200 had already come. A 404 counts as complete and is returned as 404.
    if (curl_easy_perform(easy) == CURLE_OK)
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    return status;
}

}  // namespace

LocalModelServer::LocalModelServer(Queue& main, Settings& settings, Options options)
    : main_(main), settings_(settings), options_(std::move(options)) {
    // Done before any job can start a thread that uses libcurl.
    curl_global_init(CURL_GLOBAL_DEFAULT);
}

LocalModelServer::~LocalModelServer() {
    // Must come before the joins: the transfers see it and abort, where otherwise a join could
    // last as long as the answer limit.
    stopping_ = true;
    std::lock_guard lock(mutex_);
    // The threads report their end through `finished` and not through mutex_, so joining them
    // under the lock does not block them.
    for (auto& w : workers_) w.thread.join();
}

std::vector<std::string> LocalModelServer::endpoints() const {
    std::string set = settings_.string("aiEndpoint").value_or("");
    while (!set.empty() && set.back() == '/') set.pop_back();
    if (!set.empty()) return {set};
    return options_.candidates;
}

// Asks each endpoint in order for its model list and returns at the first that can serve the
// request. Otherwise the result is the highest ranked failure: a 404 from one server (1) and an
// empty list from another (3) give noModel.
LocalModelServer::Found LocalModelServer::find(const std::vector<std::string>& endpoints,
                                               const std::string& model,
                                               const Request& request) const {
    // Of the servers tried, the one closest to answering says why none can.
    const auto rank = [](ModelAvailability a) {
        switch (a) {
            case ModelAvailability::notEnabled:
                return 0;
            case ModelAvailability::unsupported:
                return 1;
            case ModelAvailability::serverFailed:
                return 2;
            case ModelAvailability::noModel:
                return 3;
            case ModelAvailability::modelMissing:
                return 4;
            case ModelAvailability::notReady:
            case ModelAvailability::available:
                break;
        }
        return 5;
    };
    Found best;  // notEnabled until a server answers
    const auto consider = [&](ModelAvailability a, const std::string& base) {
        // Strictly greater, so among equal failures the earliest endpoint is kept.
        if (rank(a) > rank(best.availability)) best = {a, base, ""};
    };
    for (const auto& base : endpoints) {
        Transfer t{.stopping = &stopping_, .request = request};
        // The answer is no longer wanted, so the remaining endpoints are not tried.
        if (t.abandoned()) break;
        const long status = perform(base + "/models", nullptr, std::chrono::seconds(3), t);
        if (status == 0) continue;  // nothing there
        // Tested before the general case below, which would rank a 503 as serverFailed.
        if (status == 503) {
            consider(ModelAvailability::notReady, base);
            continue;
        }
        if (status != 200) {
            consider(
                status >= 500 ? ModelAvailability::serverFailed : ModelAvailability::unsupported,
                base);
            continue;
        }
        std::vector<std::string> listed;
        // A 200 whose body is not the expected JSON leaves the list empty and is treated as a
        // server without models.
        if (const auto v = json::parse(t.body); v && v->is_object())
            if (const auto* data = v->as_object().if_contains("data"); data && data->is_array())
                for (const auto& m : data->as_array())
                    if (m.is_object())
                        if (const auto* id = m.as_object().if_contains("id"); id && id->is_string())
                            listed.emplace_back(id->as_string());
        if (listed.empty()) {
            consider(ModelAvailability::noModel, base);
            continue;
        }
        // The name must match exactly: "llama3" is not found in a list that has "llama3:latest". A
        // later endpoint may still have it.
        if (!model.empty() && std::find(listed.begin(), listed.end(), model) == listed.end()) {
            consider(ModelAvailability::modelMissing, base);
            continue;
        }
        return {ModelAvailability::available, base, model.empty() ? listed.front() : model};
    }
    return best;
}

// Runs `work` on a new thread, after joining those that have finished, so that the list does not
// grow with every request.
void LocalModelServer::start(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (*it->finished) {
            // Returns almost at once, since setting the flag is the last thing the thread does.
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
    auto finished = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back({std::thread([work = std::move(work), finished] {
                            work();
                            *finished = true;
                        }),
                        finished});
}

Request LocalModelServer::availability(std::function<void(ModelAvailability)> done) {
    Request request = Request::start();
    // The captures are evaluated here, on the calling thread, so the job never touches settings_.
    start([this, request, endpoints = endpoints(), model = settings_.string("aiModel").value_or(""),
           done = answerOnMain(main_, request, std::move(done))] {
        done(find(endpoints, model, request).availability);
    });
    return request;
}

Request LocalModelServer::respond(const std::string& instructions, const std::string& prompt,
                                  std::function<void(const std::string&)> partial,
                                  std::function<void(std::optional<std::string>)> done) {
    Request request = Request::start();
    if (partial) partial = answerOnMain(main_, request, std::move(partial));
    start([this, request, endpoints = endpoints(), model = settings_.string("aiModel").value_or(""),
           instructions, prompt, partial = std::move(partial),
           done = answerOnMain(main_, request, std::move(done))] {
        // The server is looked up again for each answer, as it may have stopped or changed its
        // models since the last one. Every path from here calls `done` once.
        const Found found = find(endpoints, model, request);
        if (found.availability != ModelAvailability::available) return done(std::nullopt);
        // The prompt exactly as given; no sampling options.
        const std::string body = bj::serialize(bj::object{
            {"model", found.model},
            {"stream", true},
            {"messages", bj::array{bj::object{{"role", "system"}, {"content", instructions}},
                                   bj::object{{"role", "user"}, {"content", prompt}}}}});
        Transfer t{.stopping = &stopping_, .request = request, .partial = partial};
        const long status =
            perform(found.base + "/chat/completions", &body, options_.answerLimit, t);
        // Checked before `streamed`, because an error event sets that flag too.
        if (status != 200 || t.tooBig || t.failed) return done(std::nullopt);
        // An empty text is still an answer here, unlike nullopt.
        if (t.streamed) return done(t.text);
        // A server that answered in one piece.
        if (const auto v = json::parse(t.body); v && v->is_object())
            if (const auto* choices = v->as_object().if_contains("choices");
                choices && choices->is_array() && !choices->as_array().empty() &&
                choices->as_array()[0].is_object())
                if (const auto* message = choices->as_array()[0].as_object().if_contains("message");
                    message && message->is_object())
                    if (const auto* content = message->as_object().if_contains("content");
                        content && content->is_string())
                        return done(std::string(content->as_string()));
        done(std::nullopt);
    });
    return request;
}

}  // namespace velumo
