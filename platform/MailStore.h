#pragma once
// The person's mail accounts and their inboxes: the desktop's accounts and Velumo's own. Every
// call blocks on the network or the keyring and is made on the mail queue, never on the main
// thread; it answers by returning, on that thread. A call that takes a `request` gives up soon
// after the request is cancelled (its answer is then of no use), and every wait it makes has a
// time limit. Failures are error codes: "closed" (the server cannot be reached, did not answer
// in time, or sent what no mail server sends), "perm" (no password, the keyring refused it or
// did not answer in time, or the server refused the sign-in), otherwise the error's text.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Executor.h"

namespace velumo {

// An enabled account as the page sees it.
struct MailAccount {
    std::string name = {};
    std::vector<std::string> emails = {};
    std::string server = {};  // the host
    std::string type = {};    // "imap"
};

struct MailHeader {
    uint32_t uid = 0;
    int64_t position = 0;      // in the inbox, 1-based
    std::string subject = {};  // decoded, UTF-8, whole
    std::string from = {};     // "Nombre <dirección>", or the address alone
    double date = 0;           // received (else the Date header), ms since 1970 UTC; 0 when unknown
    bool read = true;
    bool flagged = false;
};

// The messages of one account's inbox received last, oldest first.
struct MailInbox {
    MailAccount account;
    std::string error = {};  // why the account gave no messages; empty when it answered
    std::vector<MailHeader> messages = {};
};

// One message: by position in the inbox, checked against the UID, else by UID. Without an
// account, the first enabled account whose inbox holds that UID.
struct MailTarget {
    std::string account = {};
    int64_t position = 1;
    int64_t uid = 0;
};

enum class MailRequest {
    markRead,     // sets \Seen
    text,         // sets \Seen; the text, the recipients and the account
    raw,          // the whole message as stored
    replyFields,  // sender address, subject and Message-ID
};

// A link in the text of an HTML message: the bytes [begin, end) of the text that show it, and
// where it leads, as the message says.
struct MailLink {
    size_t begin = 0, end = 0;
    std::string url = {};
};

struct MailMessage {
    std::string account = {};          // name of the account that holds it
    std::string text = {};             // text: plain text in UTF-8, whole
    std::vector<MailLink> links = {};  // text: the links of an HTML text, in order
    std::vector<std::string> to = {};  // text: every To address
    std::string raw = {};              // raw
    std::string fromAddress = {}, subject = {}, messageId = {};  // replyFields
};

struct MailAnswer {
    std::string error = {};  // empty on success
    MailMessage message = {};
};

// An account of Velumo's own (the desktop's are only listed). The password lives in the keyring.
struct MailAccountSettings {
    std::string id = {};  // given by the store when empty
    std::string name = {};
    std::vector<std::string> emails = {};
    std::string host = {};
    int port = 993;
    std::string security = "tls";  // "tls" (TLS from the first byte) or "starttls"
    std::string user = {};
    bool enabled = true;
};

// A desktop account, read-only here.
struct DesktopMailAccount {
    std::string name = {}, host = {}, user = {};
    std::string manager = {};  // the program that manages it, for the page
    bool enabled = true;
};

class MailStore {
  public:
    virtual ~MailStore() = default;
    // Every enabled account in order (the desktop's, then Velumo's own), with the `count`
    // messages of its inbox received last. Accounts are asked in parallel, each within a time
    // limit of its own: one that does not answer in time is "closed" and holds up no other.
    virtual std::vector<MailInbox> inboxes(size_t count, const Request& request) = 0;
    virtual MailAnswer message(const MailTarget& target, MailRequest what,
                               const Request& request) = 0;

    virtual std::vector<DesktopMailAccount> desktopAccounts() = 0;
    virtual std::vector<MailAccountSettings> ownAccounts() = 0;
    // Adds the account, or replaces the one with its id; without a password the stored one is
    // kept. The saved settings (with their id), or the error text.
    struct Saved {
        std::string error = {};
        MailAccountSettings account = {};
    };
    virtual Saved saveOwnAccount(MailAccountSettings account,
                                 const std::optional<std::string>& password,
                                 const Request& request) = 0;
    // The error text, empty on success (also when there was no such account).
    virtual std::string removeOwnAccount(const std::string& id, const Request& request) = 0;
};

}  // namespace velumo
