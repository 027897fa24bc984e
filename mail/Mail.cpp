#include "mail/Mail.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>

#include "bridge/Dispatcher.h"
#include "bridge/ReadField.h"
#include "core/AtomicFile.h"
#include "core/Graphemes.h"
#include "core/Json.h"
#include "core/Url.h"

namespace velumo {

namespace bj = boost::json;

namespace {

constexpr size_t kMaxBodyGraphemes = 60000;
// A subject or a sender longer than this is cut, with "…": the list shows one line of each.
constexpr size_t kMaxSubjectGraphemes = 300;
constexpr size_t kMaxSenderGraphemes = 200;
constexpr const char* kNoMailApp = "No hay ninguna aplicación de correo";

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

std::string shortened(const std::string& text, size_t graphemes) {
    std::string cut = graphemes::prefix(text, graphemes);
    if (cut.size() < text.size()) cut += "…";
    return cut;
}

// The links of a text cut to `text`, as the page counts characters (UTF-16 code units): [from,
// to, url] for each one that leads to a web page or an address, whole in the text.
bj::array shownLinks(const std::string& text, const std::vector<MailLink>& links) {
    bj::array out;
    size_t byte = 0, unit = 0;
    auto unitsTo = [&](size_t target) {
        while (byte < target && byte < text.size()) {
            const unsigned char c = text[byte];
            const size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            unit += len == 4 ? 2 : 1;
            byte += len;
        }
        return unit;
    };
    for (const auto& l : links) {
        if (l.begin >= l.end || l.end > text.size() || l.begin < byte) continue;
        const auto link = url::encoded(l.url);
        std::string scheme = link ? url::scheme(*link).value_or("") : "";
        for (char& c : scheme) c = char(std::tolower((unsigned char)c));
        if (!(scheme == "https" || scheme == "http" || scheme == "mailto")) continue;
        const size_t from = unitsTo(l.begin);
        const size_t to = unitsTo(l.end);
        out.push_back(bj::array{from, to, scheme + link->substr(scheme.size())});
    }
    return out;
}

// Old messages handed to the mail client are removed after a day; the client has read them.
void sweepHandedOver(const std::filesystem::path& folder) {
    std::error_code ec;
    const auto dayAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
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
    const int fd = ::mkstemps(name.data(), 4);  // mode 0600
    if (fd < 0) return {};
    size_t done = 0;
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

// The `mailAccounts` push: the desktop's accounts and Velumo's own, with the error to show.
bj::object accountsValue(MailStore& store, const std::string& error) {
    bj::array desktop;
    for (const auto& a : store.desktopAccounts())
        desktop.push_back({{"name", a.name},
                           {"host", a.host},
                           {"user", a.user},
                           {"manager", a.manager},
                           {"enabled", a.enabled}});
    bj::array own;
    for (const auto& a : store.ownAccounts())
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
    return value;
}

// A message's answer as the mail queue leaves it: for "open", the copy it wrote.
struct Opened {
    MailAnswer answer;
    std::filesystem::path file = {};
};

}  // namespace

// The work is handed its own request, so that the store sees it cancelled. It reaches the store
// only, never this object, which may be gone before the work ends.
template <class Work, class Done>
void Mail::onMailQueue(Work work, Done done) {
    inFlight_.add(runThenAnswer(queue_, executor_.main(), std::move(work), std::move(done)));
}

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
        mailMsg({.account = readField<std::string>(b, "acc", ""),
                 .position = readField<int64_t>(b, "i", 1),
                 .uid = readField<int64_t>(b, "id", 0)},
                readField<std::string>(b, "act", "body"));
    });
    d.addMainOp("mailAccounts", [this](const bj::object&) { accounts(); });
    d.addMainOp("mailAccountSave", [this](const bj::object& b) {
        saveAccount(readField<bj::object>(b, "account", {}), readField<std::string>(b, "password"));
    });
    d.addMainOp("mailAccountRemove", [this](const bj::object& b) {
        removeAccount(readField<std::string>(b, "id", ""));
    });
}

size_t Mail::clampCount(int64_t n) {
    return size_t(std::clamp<int64_t>(n, 5, 60));
}

bj::object Mail::listValue(const std::vector<MailInbox>& inboxes, size_t count) {
    // One failing account does not hide the others: the error is reported only when no account
    // answered.
    const bool anyAnswered = std::any_of(inboxes.begin(), inboxes.end(),
                                         [](const MailInbox& in) { return in.error.empty(); });
    if (!inboxes.empty() && !anyAnswered) return {{"error", inboxes.front().error}};

    // Newest first; only the messages kept become records.
    struct Entry {
        double date;
        const MailHeader* message;
        const std::string* account;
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
        for (const MailHeader& m : inbox.messages)
            entries.push_back({m.date, &m, &inbox.account.name});
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.date > b.date; });
    entries.resize(std::min(entries.size(), 2 * count));
    bj::array list;
    list.reserve(entries.size());
    for (const auto& e : entries) {
        const MailHeader& m = *e.message;
        list.push_back(bj::object{{"i", m.position},
                                  {"id", int64_t(m.uid)},
                                  {"subject", shortened(m.subject, kMaxSubjectGraphemes)},
                                  {"from", shortened(m.from, kMaxSenderGraphemes)},
                                  {"date", m.date},
                                  {"read", m.read},
                                  {"flag", m.flagged},
                                  {"acc", *e.account}});
    }
    return {{"list", std::move(list)}, {"accounts", std::move(accounts)}};
}

void Mail::mailList(int64_t n) {
    VELUMO_ASSERT_MAIN(executor_);
    const size_t count = clampCount(n);
    onMailQueue([&store = store_,
                 count](const Request& r) { return listValue(store.inboxes(count, r), count); },
                [this](bj::object value) {
                    push_.push({{"mail", std::move(value)}});
                });
}

std::string Mail::replyURI(const MailMessage& m) {
    std::string subject = m.subject;
    if (!(subject.size() >= 3 &&
          (subject.compare(0, 3, "Re:") == 0 || subject.compare(0, 3, "RE:") == 0 ||
           subject.compare(0, 3, "re:") == 0)))
        subject = "Re: " + subject;
    std::string uri = "mailto:" + percentEncoded(m.fromAddress, true) +
                      "?subject=" + percentEncoded(subject, false);
    if (!m.messageId.empty()) uri += "&In-Reply-To=" + percentEncoded(m.messageId, false);
    return uri;
}

void Mail::mailMsg(MailTarget target, const std::string& act) {
    VELUMO_ASSERT_MAIN(executor_);
    const int64_t id = target.uid;
    const MailRequest what = act == "read"    ? MailRequest::markRead
                             : act == "open"  ? MailRequest::raw
                             : act == "reply" ? MailRequest::replyFields
                                              : MailRequest::text;
    onMailQueue(
        [&store = store_, target, what, folder = cacheFolder_](const Request& r) {
            Opened out{store.message(target, what, r)};
            if (what == MailRequest::raw && out.answer.error.empty())
                out.file = writeMessage(folder, std::exchange(out.answer.message.raw, {}));
            return out;
        },
        [this, id, what, account = target.account](Opened out) {
            if (!out.answer.error.empty()) {
                push_.push({{"mailMsg", {{"id", id}, {"error", out.answer.error}}}});
                return;
            }
            const MailMessage& m = out.answer.message;
            switch (what) {
                case MailRequest::text: {
                    const std::string body = graphemes::prefix(m.text, kMaxBodyGraphemes);
                    bj::object value{{"id", id},
                                     {"body", body},
                                     {"to", joined(m.to, ", ")},
                                     {"acc", m.account.empty() ? account : m.account}};
                    if (auto links = shownLinks(body, m.links); !links.empty())
                        value["links"] = std::move(links);
                    push_.push({{"mailMsg", std::move(value)}});
                    break;
                }
                case MailRequest::markRead:
                    break;
                case MailRequest::raw:
                    if (out.file.empty())
                        push_.push(
                            {{"mailMsg",
                              {{"id", id}, {"error", "No se ha podido preparar el mensaje"}}}});
                    else
                        handOver(id, url::fromPath(out.file), "message/rfc822");
                    break;
                case MailRequest::replyFields:
                    handOver(id, replyURI(m), "x-scheme-handler/mailto");
                    break;
            }
        });
}

void Mail::handOver(int64_t id, const std::string& uri, const std::string& contentType) {
    if (!workspace_.openWithDefaultFor(uri, contentType))
        push_.push({{"mailMsg", {{"id", id}, {"error", kNoMailApp}}}});
}

Mail::Parsed Mail::parseSettings(const bj::object& a) {
    MailAccountSettings s;
    s.id = readField<std::string>(a, "id", "");
    s.name = readField<std::string>(a, "name", "");
    s.emails = readField<ArrayOfStrings>(a, "emails", {});
    s.host = readField<std::string>(a, "host", "");
    s.user = readField<std::string>(a, "user", "");
    s.security = readField<std::string>(a, "security", "tls");
    s.enabled = readField<bool>(a, "enabled", true);
    const int64_t port = readField<int64_t>(a, "port", s.security == "starttls" ? 143 : 993);
    s.port = int(std::clamp<int64_t>(port, 0, 65536));
    auto blank = [](const std::string& v) {
        return v.find_first_not_of(" \t") == std::string::npos;
    };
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
    return {error, std::move(s)};
}

void Mail::accounts() {
    VELUMO_ASSERT_MAIN(executor_);
    onMailQueue([&store = store_](const Request&) { return accountsValue(store, ""); },
                [this](bj::object value) {
                    push_.push({{"mailAccounts", std::move(value)}});
                });
}

void Mail::saveAccount(const bj::object& account, std::optional<std::string> password) {
    VELUMO_ASSERT_MAIN(executor_);
    onMailQueue(
        [&store = store_, parsed = parseSettings(account),
         password = std::move(password)](const Request& r) {
            if (!parsed.error.empty()) return accountsValue(store, parsed.error);
            return accountsValue(store, store.saveOwnAccount(parsed.settings, password, r).error);
        },
        [this](bj::object value) {
            push_.push({{"mailAccounts", std::move(value)}});
        });
}

void Mail::removeAccount(const std::string& id) {
    VELUMO_ASSERT_MAIN(executor_);
    onMailQueue(
        [&store = store_, id](const Request& r) {
            return accountsValue(store, id.empty() ? "" : store.removeOwnAccount(id, r));
        },
        [this](bj::object value) {
            push_.push({{"mailAccounts", std::move(value)}});
        });
}

}  // namespace velumo
