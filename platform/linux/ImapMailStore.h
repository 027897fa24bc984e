#pragma once
// Mail over IMAP with VMime: the inbox of every enabled account in one bulk FETCH each, accounts
// asked in parallel; one message found by UID for its text, its flags, its raw form or its
// reply fields. TLS is always required and verified. A signed-in connection is kept per
// account between requests; nothing else is kept.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "platform/MailStore.h"
#include "platform/linux/MailAccountRegistry.h"

namespace velumo {

class ImapMailStore final : public MailStore {
  public:
    struct Options {
        std::filesystem::path ownAccountsFile = {};  // Velumo's own accounts (correo.json)
        std::filesystem::path trustAnchors =
            {};                            // PEM authorities; empty: the system's trust store
        std::chrono::seconds timeout{30};  // silence from a server before it counts as down
    };
    explicit ImapMailStore(Options options);
    ~ImapMailStore() override;

    std::vector<MailInbox> inboxes(size_t count) override;
    MailAnswer message(const MailTarget& target, MailRequest request) override;
    std::vector<DesktopMailAccount> desktopAccounts() override;
    std::vector<MailAccountSettings> ownAccounts() override;
    Saved saveOwnAccount(MailAccountSettings account,
                         const std::optional<std::string>& password) override;
    std::string removeOwnAccount(const std::string& id) override;

    // IMAP commands sent so far, each one round trip (for the benchmarks).
    size_t commandsSent() const { return commands_; }

    class Connection;

  private:
    // The kept connection of that account, made when first needed.
    std::shared_ptr<Connection> connection(const ImapEndpoint& endpoint);

    const Options options_;
    MailAccountRegistry registry_;
    std::mutex mutex_;  // connections_ and the trust anchors
    std::map<std::string, std::shared_ptr<Connection>> connections_;
    std::shared_ptr<void> verifier_;  // the certificate verifier, loaded once
    std::atomic<size_t> commands_{0};
};

}  // namespace velumo
