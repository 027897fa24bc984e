#include "mailnotes/Mail.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "bridge/ReadField.h"
#include "core/AtomicFile.h"
#include "core/Graphemes.h"
#include "core/Json.h"
#include "core/Url.h"

namespace velumo {

namespace bj = boost::json;

namespace {

constexpr size_t kMaxBodyGraphemes = 60000;
constexpr const char* kNoMailApp = "No hay ninguna aplicación de correo";

// The separator is skipped while the result is empty, so leading empty items leave no trace: "",
// "a" gives "a".
std::string joined(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (const auto& s : items) {
        if (!out.empty()) out += separator;
        out += s;
    }
    return out;
}

// RFC 6068: everything but the unreserved characters (and, in an address, "@") is
// percent-encoded, as UTF-8.
std::string percentEncoded(std::string_view s, bool address) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // Bytes are read as unsigned, which std::isalnum() needs and which keeps the shift below
    // within the table. "é" is the bytes C3 A9 and becomes %C3%A9; a space becomes %20.
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' ||
            (address && c == '@')) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Old messages handed to the mail client are removed after a day; the client has read them.
void sweepHandedOver(const std::filesystem::path& folder) {
    std::error_code ec;
    const auto dayAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
    // If the folder cannot be opened, the loop has no entries and nothing is removed.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (entry.path().extension() == ".eml" && entry.last_write_time(ec) < dayAgo)
            std::filesystem::remove(entry.path(), ec);
    }
}

// Writes the message as a file only its owner can read; the file's path, or empty.
std::filesystem::path writeMessage(const std::filesystem::path& folder, const std::string& raw) {
    makePrivateFolder(folder);
    sweepHandedOver(folder);
    std::string name = (folder / "mensaje-XXXXXX.eml").string();
    // The 4 is the length of ".eml", the suffix the sweep looks for. The call replaces the six X
    // in `name` itself, so `name` is the real path afterwards.
    const int fd = ::mkstemps(name.data(), 4);  // mode 0600
    if (fd < 0) return {};
    size_t done = 0;
    // One write() may take fewer bytes than offered, so the loop goes on from `done`. An
    // interrupted call is repeated; another failure ends the loop with `done` short of the size,
    // which counts as not written.
    while (done < raw.size()) {
        const ssize_t n = ::write(fd, raw.data() + done, raw.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    const bool ok = done == raw.size() && ::close(fd) == 0;
    if (!ok) {
        ::unlink(name.c_str());
        return {};
    }
    return name;
}

}  // namespace

Mail::Mail(Deps deps)
    : executor_(deps.executor),
      store_(deps.store),
      workspace_(deps.workspace),
      push_(deps.push),
      cacheFolder_(std::move(deps.cacheFolder)),
      queue_(deps.executor.serial("velumo.mail")) {}

void Mail::registerOps(Dispatcher& d) {
    d.addMainOp("mailList",
                [this](const bj::object& b) { mailList(readField<int64_t>(b, "n", 40)); });
    d.addMainOp("mailMsg", [this](const bj::object& b) {
        // Fields the page leaves out become position 1, uid 0 and the act "body", which mailMsg()
        // treats as a request for the text.
        mailMsg({.account = readField<std::string>(b, "acc", ""),
                 .position = readField<int64_t>(b, "i", 1),
                 .uid = readField<int64_t>(b, "id", 0)},
                readField<std::string>(b, "act", "body"));
    });
    d.addMainOp("mailAccounts", [this](const bj::object&) { accounts(); });
    d.addMainOp("mailAccountSave", [this](const bj::object& b) {
        // The password has no default, so one that was not sent stays distinct from an empty one.
        saveAccount(readField<bj::object>(b, "account", {}), readField<std::string>(b, "password"));
    });
    d.addMainOp("mailAccountRemove", [this](const bj::object& b) {
        removeAccount(readField<std::string>(b, "id", ""));
    });
}

size_t Mail::clampCount(int64_t n) {
    // Clamped while still signed: -1 gives 5, where a cast first would make it huge and give 60.
    // 200 gives 60.
    return size_t(std::clamp<int64_t>(n, 5, 60));
}

bj::object Mail::listValue(const std::vector<MailInbox>& inboxes, size_t count) {
    // One failing account does not hide the others: the error is reported only when no account
    // answered.
    const bool anyAnswered = std::any_of(inboxes.begin(), inboxes.end(),
                                         [](const MailInbox& in) { return in.error.empty(); });
    if (!inboxes.empty() && !anyAnswered) return {{"error", inboxes.front().error}};

    struct Entry {
        double date;
        bj::object record;
    };
    std::vector<Entry> entries;
    bj::array accounts;
    for (const auto& inbox : inboxes) {
        bj::object account{{"name", inbox.account.name},
                           {"emails", json::stringArray(inbox.account.emails)},
                           {"server", inbox.account.server},
                           {"type", inbox.account.type},
                           {"on", true}};
        if (!inbox.error.empty()) account["error"] = inbox.error;
        accounts.push_back(std::move(account));
        for (size_t s = 0; s < inbox.messages.size(); ++s) {
            const MailHeader& m = inbox.messages[s];
            entries.push_back({m.date,
                               {{"i", inbox.first + int64_t(s)},
                                {"id", int64_t(int32_t(m.uid))},
                                {"subject", m.subject},
                                {"from", m.from},
                                {"date", m.date},
                                {"read", m.read},
                                {"flag", m.flagged},
                                {"acc", inbox.account.name}}});
        }
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.date > b.date; });
    entries.resize(std::min(entries.size(), 2 * count));
    bj::array list;
    for (auto& e : entries) list.push_back(std::move(e.record));
    return {{"list", std::move(list)}, {"accounts", std::move(accounts)}};
}

void Mail::mailList(int64_t n) {
    const size_t count = clampCount(n);
    queue_.post([this, count] { push_.push({{"mail", listValue(store_.inboxes(count), count)}}); });
}

std::string Mail::replyURI(const MailMessage& m) {
    std::string subject = m.subject;
    // A subject that already starts with one of these three spellings is kept, so replies do not
    // pile up prefixes: "Re: Hola" stays, "Hola" becomes "Re: Hola".
    if (!(subject.size() >= 3 &&
          (subject.compare(0, 3, "Re:") == 0 || subject.compare(0, 3, "RE:") == 0 ||
           subject.compare(0, 3, "re:") == 0)))
        subject = "Re: " + subject;
    // Encoding also keeps the fields apart: an "&" in the subject becomes %26 and cannot begin
    // another field.
    std::string uri = "mailto:" + percentEncoded(m.fromAddress, true) +
                      "?subject=" + percentEncoded(subject, false);
    if (!m.messageId.empty()) uri += "&In-Reply-To=" + percentEncoded(m.messageId, false);
    return uri;
}

void Mail::mailMsg(MailTarget target, const std::string& act) {
    queue_.post([this, target = std::move(target), act] {
        const int64_t id = target.uid;
        const MailRequest request = act == "read"    ? MailRequest::markRead
                                    : act == "open"  ? MailRequest::raw
                                    : act == "reply" ? MailRequest::replyFields
                                                     : MailRequest::text;
        MailAnswer answer = store_.message(target, request);
        if (!answer.error.empty()) {
            push_.push({{"mailMsg", {{"id", id}, {"error", answer.error}}}});
            return;
        }
        MailMessage& m = answer.message;
        switch (request) {
            case MailRequest::text:
                push_.push({{"mailMsg",
                             {{"id", id},
                              {"body", graphemes::prefix(m.text, kMaxBodyGraphemes)},
                              {"to", joined(m.to, ", ")},
                              {"acc", m.account.empty() ? target.account : m.account}}}});
                break;
            case MailRequest::markRead:
                break;
            case MailRequest::raw: {
                const auto file = writeMessage(cacheFolder_, m.raw);
                if (file.empty()) {
                    push_.push({{"mailMsg",
                                 {{"id", id}, {"error", "No se ha podido preparar el mensaje"}}}});
                    return;
                }
                handOver(id, url::fromPath(file), "message/rfc822");
                break;
            }
            case MailRequest::replyFields:
                handOver(id, replyURI(m), "x-scheme-handler/mailto");
                break;
        }
    });
}

void Mail::handOver(int64_t id, std::string uri, std::string contentType) {
    executor_.main().post([this, id, uri = std::move(uri), contentType = std::move(contentType)] {
        if (!workspace_.openWithDefaultFor(uri, contentType))
            push_.push({{"mailMsg", {{"id", id}, {"error", kNoMailApp}}}});
    });
}

// Reads every field with a default first and checks afterwards, so a missing field is reported
// like an empty one.
Mail::Parsed Mail::parseSettings(const bj::object& a) {
    MailAccountSettings s;
    s.id = readField<std::string>(a, "id", "");
    s.name = readField<std::string>(a, "name", "");
    s.emails = readField<ArrayOfStrings>(a, "emails", {});
    s.host = readField<std::string>(a, "host", "");
    s.user = readField<std::string>(a, "user", "");
    s.security = readField<std::string>(a, "security", "tls");
    s.enabled = readField<bool>(a, "enabled", true);
    // The default port follows the security: 143 for "starttls", otherwise 993.
    const int64_t port = readField<int64_t>(a, "port", s.security == "starttls" ? 143 : 993);
    // Clamped so the value fits an int; the check below uses the number as sent. 70000 is stored
    // as 65536 and still refused.
    s.port = int(std::clamp<int64_t>(port, 0, 65536));
    // Blank means empty or made of spaces and tabs alone.
    auto blank = [](const std::string& v) {
        return v.find_first_not_of(" \t") == std::string::npos;
    };
    // The first check that fails gives the sentence, so the page is told one problem at a time.
    std::string error;
    if (blank(s.name))
        error = "Falta el nombre de la cuenta";
    else if (blank(s.host) || s.host.find_first_of(" /\\") != std::string::npos)
        error = "Falta el servidor o no es válido";
    else if (port < 1 || port > 65535)
        error = "El puerto no es válido";
    else if (s.security != "tls" && s.security != "starttls")
        error = "La seguridad no es válida";
    else if (blank(s.user))
        error = "Falta el usuario";
    // The settings are filled in even when there is an error, so a caller has to look at `error`
    // before using them.
    return {error, std::move(s)};
}

void Mail::pushAccounts(const std::string& error) {
    bj::array desktop;
    for (const auto& a : store_.desktopAccounts())
        desktop.push_back({{"name", a.name},
                           {"host", a.host},
                           {"user", a.user},
                           {"manager", a.manager},
                           {"enabled", a.enabled}});
    bj::array own;
    for (const auto& a : store_.ownAccounts())
        own.push_back({{"id", a.id},
                       {"name", a.name},
                       {"emails", json::stringArray(a.emails)},
                       {"host", a.host},
                       {"port", a.port},
                       {"security", a.security},
                       {"user", a.user},
                       {"enabled", a.enabled}});
    bj::object value{{"desktop", std::move(desktop)}, {"own", std::move(own)}};
    if (!error.empty()) value["error"] = error;
    push_.push({{"mailAccounts", std::move(value)}});
}

void Mail::accounts() {
    queue_.post([this] { pushAccounts(""); });
}

void Mail::saveAccount(const bj::object& account, std::optional<std::string> password) {
    queue_.post([this, parsed = parseSettings(account), password = std::move(password)] {
        if (!parsed.error.empty()) return pushAccounts(parsed.error);
        pushAccounts(store_.saveOwnAccount(parsed.settings, password).error);
    });
}

void Mail::removeAccount(const std::string& id) {
    queue_.post([this, id] { pushAccounts(id.empty() ? "" : store_.removeOwnAccount(id)); });
}

}  // namespace velumo
