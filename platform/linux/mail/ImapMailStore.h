#pragma once
// Mail over IMAP: VMime opens the connections (TLS, always required and verified, and the
// sign-in); the commands after it and the reading of their answers are our own. The inbox of
// every enabled account: the messages received last (SORT where the server has it), in one bulk
// FETCH each, accounts asked in parallel; one message found by UID for its text, its flags, its
// raw form or its reply fields. A signed-in connection is kept per account between requests;
// nothing else is kept.
//
// A server is never trusted to behave: each answer it gives (the sign-in counts as one) must be
// complete within the time limit and within a few megabytes, or the account is "closed". A call
// gives up within a fraction of a second once its request is cancelled, and the destructor ends
// the calls under way the same way before it returns.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "platform/MailStore.h"
#include "platform/linux/mail/MailAccountRegistry.h"

namespace velumo {

class ImapMailStore final : public MailStore {
  public:
    struct Options {
        std::filesystem::path ownAccountsFile = {};  // Velumo's own accounts (correo.json)
        std::filesystem::path trustAnchors =
            {};                            // PEM authorities; empty: the system's trust store
        std::chrono::seconds timeout{20};  // for a whole answer, before the server counts as down
        // For one account's part of a list, from the moment its password is at hand: past it the
        // account is "closed" in that list, and the others are not held up.
        std::chrono::milliseconds listTimeout{10000};
        std::chrono::milliseconds keyringTimeout{20000};  // for the keyring to answer
    };
    explicit ImapMailStore(Options options);
    ~ImapMailStore() override;

    std::vector<MailInbox> inboxes(size_t count, const Request& request) override;
    MailAnswer message(const MailTarget& target, MailRequest what, const Request& request) override;
    std::vector<DesktopMailAccount> desktopAccounts() override;
    std::vector<MailAccountSettings> ownAccounts() override;
    Saved saveOwnAccount(MailAccountSettings account, const std::optional<std::string>& password,
                         const Request& request) override;
    std::string removeOwnAccount(const std::string& id, const Request& request) override;

    // Round trips to the servers so far: a command, or commands sent together (for the
    // benchmarks).
    size_t commandsSent() const { return commands_; }

    class Connection;

  private:
    // The kept connection of that account, made when first needed.
    std::shared_ptr<Connection> connection(const ImapEndpoint& endpoint);
    // Held by every call while it runs: the destructor waits for none to be left.
    class Running;
    class Workers;
    // What a call polls to know it should stop: its request cancelled, or the store closing.
    GiveUp giveUp(const Request& request) const;

    const Options options_;
    MailAccountRegistry registry_;
    std::atomic<bool> closing_{false};
    std::mutex mutex_;  // connections_, the trust anchors and running_
    std::condition_variable idle_;
    size_t running_ = 0;
    std::map<std::string, std::shared_ptr<Connection>> connections_;
    std::shared_ptr<void> verifier_;  // the certificate verifier, loaded once
    std::atomic<size_t> commands_{0};
    std::unique_ptr<Workers> workers_;  // stopped once no call runs
};

}  // namespace velumo
