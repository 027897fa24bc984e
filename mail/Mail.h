#pragma once
// The mail section of the page: the unified inbox, one message's actions and Velumo's own
// accounts. Every request runs on the serial mail queue, in the order the page asked; the
// answers come back on the main thread and are pushed to the main page. Main thread. What is
// under way when Mail goes is cancelled: its answer is dropped, and the store stops waiting for
// servers and the keyring on its behalf.

#include <boost/json.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bridge/PushChannel.h"
#include "platform/Executor.h"
#include "platform/MailStore.h"
#include "platform/Workspace.h"

namespace velumo {

class Dispatcher;

class Mail {
  public:
    struct Deps {
        Executor& executor;
        MailStore& store;
        Workspace& workspace;
        PushChannel& push;
        std::filesystem::path cacheFolder;  // where "open" writes the message it hands over
    };
    explicit Mail(Deps deps);

    void registerOps(Dispatcher& dispatcher);

    void mailList(int64_t n);
    void mailMsg(MailTarget target, const std::string& act);
    void accounts();
    void saveAccount(const boost::json::object& account, std::optional<std::string> password);
    void removeAccount(const std::string& id);

    // Messages asked per account: `n` clamped to 5…60.
    static size_t clampCount(int64_t n);
    // The value of the `mail` push for these inboxes: newest first, at most 2 × count.
    static boost::json::object listValue(const std::vector<MailInbox>& inboxes, size_t count);
    // mailto: URI (RFC 6068) that starts a reply to the message.
    static std::string replyURI(const MailMessage& message);
    // The settings the page sent, or the Spanish sentence that says what is wrong with them.
    struct Parsed {
        std::string error;
        MailAccountSettings settings;
    };
    static Parsed parseSettings(const boost::json::object& account);

  private:
    // Runs `work` with its request on the mail queue, then `done` with its result here.
    template <class Work, class Done>
    void onMailQueue(Work work, Done done);
    void handOver(int64_t id, const std::string& uri, const std::string& contentType);

    Executor& executor_;
    MailStore& store_;
    Workspace& workspace_;
    PushChannel& push_;
    const std::filesystem::path cacheFolder_;
    Queue& queue_;
    InFlight inFlight_;
};

}  // namespace velumo
