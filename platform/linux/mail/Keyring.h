#pragma once
// The desktop's keyring (Secret Service), asked on a thread of its own with a time limit for
// every call: a keyring that never answers (locked, with an unlock prompt nobody answers) costs
// its caller that limit and holds up nothing else. Any thread may call; a call blocks its caller
// until the keyring answers, the limit passes or the caller gives up.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _ESource ESource;

namespace velumo {

class GlibWorker;

// Polled while a call waits: true once its caller no longer wants the answer.
using GiveUp = std::function<bool()>;

class Keyring {
  public:
    explicit Keyring(std::chrono::milliseconds limit);
    ~Keyring();
    Keyring(const Keyring&) = delete;
    Keyring& operator=(const Keyring&) = delete;

    // Velumo's own accounts, by their id. nullopt: none stored, refused, or no answer in time.
    std::optional<std::string> password(const std::string& account, const GiveUp& giveUp);
    bool store(const std::string& account, const std::string& label, const std::string& password,
               const GiveUp& giveUp);
    void clear(const std::string& account, const GiveUp& giveUp);
    // A desktop account's password, or its OAuth 2 access token, as its source keeps it.
    std::optional<std::string> sourceSecret(ESource* source, bool oauth2, const GiveUp& giveUp);

    struct Call;

  private:
    // Runs `start` on the keyring thread, which begins the asynchronous call that finishes `call`.
    std::optional<std::string> ask(std::function<void(Call&)> start, const GiveUp& giveUp);
    void forget(Call* call);  // keyring thread

    const std::chrono::milliseconds limit_;
    std::vector<std::shared_ptr<Call>> pending_;  // keyring thread: calls not yet finished
    std::unique_ptr<GlibWorker> worker_;          // last: it ends before the calls are let go
};

}  // namespace velumo
