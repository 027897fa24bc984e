#pragma once
// Where the mail accounts come from: the desktop's accounts in Evolution Data Server's source
// registry (their passwords in the keyring entry the registry keeps, or an OAuth 2 token from
// the online-accounts service), then Velumo's own accounts in correo.json with their passwords
// in the keyring under Velumo's own schema, never in a file. Safe to call from any thread; the
// calls that ask the keyring wait for it no longer than its time limit, or until `giveUp`.

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/MailStore.h"
#include "platform/linux/mail/Keyring.h"

namespace velumo {

// How to reach one enabled account.
struct ImapEndpoint {
    std::string key;  // "eds:<source uid>" or "own:<id>": a connection is kept per key
    MailAccount account;
    std::string host;
    int port = 993;
    bool implicitTls = true;  // TLS from the first byte; otherwise STARTTLS, always required
    std::string user;
    bool oauth2 = false;  // signs in with SASL XOAUTH2 and an access token
};

class MailAccountRegistry {
  public:
    MailAccountRegistry(std::filesystem::path ownAccountsFile,
                        std::chrono::milliseconds keyringLimit);
    ~MailAccountRegistry();
    MailAccountRegistry(const MailAccountRegistry&) = delete;
    MailAccountRegistry& operator=(const MailAccountRegistry&) = delete;

    // The desktop's enabled IMAP accounts in registry order, then Velumo's own in file order.
    std::vector<ImapEndpoint> enabled();
    // The password or access token; nullopt when none is stored or none can be had in time.
    std::optional<std::string> secret(const ImapEndpoint& endpoint, const GiveUp& giveUp);

    std::vector<DesktopMailAccount> desktopAccounts();
    std::vector<MailAccountSettings> ownAccounts();
    MailStore::Saved save(MailAccountSettings account, const std::optional<std::string>& password,
                          const GiveUp& giveUp);
    std::string remove(const std::string& id, const GiveUp& giveUp);

  private:
    struct Desktop;
    std::vector<Desktop> desktop();
    void* registry();  // ESourceRegistry, made on first use; null when it cannot be reached
    std::vector<MailAccountSettings> readOwn() const;
    std::string writeOwn(const std::vector<MailAccountSettings>& accounts) const;

    const std::filesystem::path ownFile_;
    std::mutex mutex_;  // the registry handle and the file's read-modify-write
    // The registry is made and released with this context pushed, so that it never takes the
    // program's default one (see EdsRegistry.h). Nothing runs it: mail reads the registry and
    // wants none of its signals.
    void* context_;  // GMainContext
    void* registry_ = nullptr;
    bool registryTried_ = false;
    Keyring keyring_;
};

}  // namespace velumo
