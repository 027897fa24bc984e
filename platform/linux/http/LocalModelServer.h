#pragma once
// The language model as a local server that speaks the OpenAI-compatible chat API (llama.cpp's
// server, Ollama, LocalAI…). Its address is the setting "aiEndpoint" (…/v1), or else the usual
// loopback addresses of those servers are tried in turn; an address outside this machine is
// used only when it was set, since the prompts carry the agenda. The model is the setting
// "aiModel", or else the first one the server lists. Each request runs on a thread of its own;
// a server that never answers ends the request after 180 s, and a cancelled request aborts its
// transfer at libcurl's next progress call (at least once a second). Called on the main thread,
// where the settings are read; answers come on the main thread.

#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/LanguageModel.h"
#include "platform/Settings.h"

namespace velumo {

class LocalModelServer final : public LanguageModel {
  public:
    struct Options {
        // Tried in turn when no endpoint is set: Ollama, llama.cpp and LocalAI, LM Studio.
        std::vector<std::string> candidates = {
            "http://127.0.0.1:11434/v1", "http://127.0.0.1:8080/v1", "http://127.0.0.1:1234/v1"};
        std::chrono::seconds answerLimit{180};
    };
    // `main` is the queue answers go to.
    LocalModelServer(Queue& main, Settings& settings, Options options);
    LocalModelServer(Queue& main, Settings& settings)
        : LocalModelServer(main, settings, Options{}) {}
    ~LocalModelServer() override;

    Request availability(std::function<void(ModelAvailability)> done) override;
    Request respond(const std::string& instructions, const std::string& prompt,
                    std::function<void(const std::string&)> partial,
                    std::function<void(std::optional<std::string>)> done) override;

    struct Found {
        ModelAvailability availability = ModelAvailability::notEnabled;
        std::string base, model;
    };

  private:
    std::vector<std::string> endpoints() const;
    Found find(const std::vector<std::string>& endpoints, const std::string& model,
               const Request& request) const;
    void start(std::function<void()> work);

    Queue& main_;
    Settings& settings_;
    const Options options_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::list<Worker> workers_;
};

}  // namespace velumo
