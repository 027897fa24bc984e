#include "platform/linux/mail/ImapMailStore.h"

#include <vmime/net/imap/IMAPConnection.hpp>
#include <vmime/net/imap/IMAPStore.hpp>
#include <vmime/platforms/posix/posixHandler.hpp>
#include <vmime/security/cert/certificateException.hpp>
#include <vmime/security/sasl/XOAuth2SASLAuthenticator.hpp>
#include <vmime/vmime.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <deque>
#include <functional>
#include <map>
#include <thread>

#include "core/AtomicFile.h"
#include "core/Utf8.h"
#include "platform/linux/mail/HtmlText.h"
#include "platform/linux/mail/ImapReader.h"
#include "platform/linux/mail/MailHeaderText.h"

namespace velumo {

namespace imap = vmime::net::imap;

namespace {

// The text parts are read up to this many bytes as sent (before decoding): far more than the
// 60000 characters the page shows, and never the whole of a message with a huge part.
constexpr size_t kMaxTextPartBytes = 4 << 20;
// Every answer of a server is read up to this many bytes: a text part with its header and
// anything else the page shows fit well within it. A longer line or string is refused.
constexpr size_t kMaxAnswerBytes = 8 << 20;
// A whole message handed to the mail client, up to this size: more than the usual servers
// accept for one message once encoded.
constexpr size_t kMaxMessageBytes = 48 << 20;
constexpr const char* kTooBigToOpen = "El mensaje es demasiado grande para abrirlo";

// Our own failures, with the text the page shows.
struct MailError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The code of a failure for the page: "perm", "closed", or a Spanish sentence.
std::string errorCode(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const MailError& ours) {
        return ours.what();
    } catch (const vmime::exceptions::authentication_error&) {
        return "perm";
    } catch (const vmime::exceptions::authentication_exception&) {
        return "perm";
    } catch (const vmime::exceptions::command_error& c) {
        // Refused during the sign-in (STARTTLS, CAPABILITY…): the server's words.
        const std::string said = mailtext::serverRefusal(c.response());
        return said.empty() ? "closed" : said;
    } catch (const vmime::security::cert::certificateException&) {
        return "closed";
    } catch (const vmime::exception&) {
        // Unreachable, gone, too slow, or what no mail server sends.
        return "closed";
    } catch (const ImapProtocolError&) {
        return "closed";
    } catch (...) {
        return "error";
    }
}

// What one connection may take from its server: each answer complete within the time limit
// from its command (the sign-in, several exchanges, counts as one answer), in at most `limit`
// bytes as received (TLS included), and nothing more once its caller gives up. VMime asks it
// through the timeout handler, every few milliseconds while it waits, and through the socket it
// reads from, for every read. Used by the thread that uses the connection, but for abandon().
class Guard {
  public:
    enum class Trip { none, timedOut, tooLong, gaveUp };

    explicit Guard(std::chrono::seconds timeout) : timeout_(timeout) {}

    // A call begins with this connection; it gives up when `giveUp` says so, or once `limit`
    // has passed since it began or since the connection was opened again.
    void begin(GiveUp giveUp, std::optional<std::chrono::milliseconds> limit = std::nullopt) {
        giveUp_ = std::move(giveUp);
        trip_ = Trip::none;
        limit_ = limit;
        callDeadline_ = limit ? std::chrono::steady_clock::now() + *limit : SteadyTime::max();
        setLimit(kMaxAnswerBytes);
        awaitAnswer();
    }
    void end() { giveUp_ = nullptr; }
    // A command went out, or is about to: a new answer is awaited, from nothing received.
    void awaitAnswer() {
        deadline_ = std::chrono::steady_clock::now() + timeout_;
        received_ = 0;
    }
    // The bytes the answers from now on may take, and what to say when one takes more (null:
    // the server is "closed").
    void setLimit(size_t bytes, const char* tooLongError = nullptr) {
        bytes_ = bytes;
        tooLongError_ = tooLongError;
    }
    const char* tooLongError() const { return tooLongError_; }

    void received(size_t bytes) {
        received_ += bytes;
        if (received_ > bytes_) {
            trip_ = Trip::tooLong;
            throw vmime::exceptions::socket_exception("the server's answer is too long");
        }
    }
    // The server announced more than the answer may take.
    void tooLong() { trip_ = Trip::tooLong; }
    // True once nothing more is worth waiting for.
    bool expired() {
        if (abandoned_) return true;
        if (trip_ != Trip::none) return true;
        if (giveUp_ && giveUp_())
            trip_ = Trip::gaveUp;
        else if (const auto now = std::chrono::steady_clock::now();
                 now > deadline_ || now > callDeadline_)
            trip_ = Trip::timedOut;
        return trip_ != Trip::none;
    }
    Trip trip() const { return trip_; }
    // From now on every read and write fails at once (any thread).
    void abandon() { abandoned_ = true; }
    // A new connection is opened.
    void resume() {
        abandoned_ = false;
        if (limit_) callDeadline_ = std::chrono::steady_clock::now() + *limit_;
        setLimit(kMaxAnswerBytes);
        awaitAnswer();
    }

  private:
    const std::chrono::seconds timeout_;
    GiveUp giveUp_;
    SteadyTime deadline_{};
    std::optional<std::chrono::milliseconds> limit_;
    SteadyTime callDeadline_ = SteadyTime::max();
    size_t received_ = 0;
    size_t bytes_ = kMaxAnswerBytes;
    const char* tooLongError_ = nullptr;
    Trip trip_ = Trip::none;
    std::atomic<bool> abandoned_{false};
};

class GuardTimeout final : public vmime::net::timeoutHandler {
  public:
    explicit GuardTimeout(std::shared_ptr<Guard> guard) : guard_(std::move(guard)) {}
    bool isTimeOut() override { return guard_->expired(); }
    void resetTimeOut() override {}  // data arriving does not extend the time for a whole answer
    bool handleTimeOut() override { return false; }  // give up

  private:
    const std::shared_ptr<Guard> guard_;
};

class GuardTimeoutFactory final : public vmime::net::timeoutHandlerFactory {
  public:
    explicit GuardTimeoutFactory(std::shared_ptr<Guard> guard) : guard_(std::move(guard)) {}
    vmime::shared_ptr<vmime::net::timeoutHandler> create() override {
        return vmime::make_shared<GuardTimeout>(guard_);
    }

  private:
    const std::shared_ptr<Guard> guard_;
};

// The platform's socket, with every byte received counted against the guard, and no read or
// write once it has expired. It is the one under TLS, so it sees the bytes as sent.
class GuardedSocket final : public vmime::net::socket {
  public:
    GuardedSocket(vmime::shared_ptr<vmime::net::socket> inner, std::shared_ptr<Guard> guard)
        : inner_(std::move(inner)), guard_(std::move(guard)) {}

    void connect(const vmime::string& address, const vmime::port_t port) override {
        check();
        inner_->connect(address, port);
    }
    bool isConnected() const override { return inner_->isConnected(); }
    void disconnect() override { inner_->disconnect(); }
    bool waitForRead(const int msecs) override {
        check();
        return inner_->waitForRead(msecs);
    }
    bool waitForWrite(const int msecs) override {
        check();
        return inner_->waitForWrite(msecs);
    }
    void receive(vmime::string& buffer) override {
        check();
        inner_->receive(buffer);
        guard_->received(buffer.size());
    }
    size_t receiveRaw(vmime::byte_t* buffer, const size_t count) override {
        check();
        const size_t n = inner_->receiveRaw(buffer, count);
        guard_->received(n);
        return n;
    }
    void send(const vmime::string& buffer) override {
        check();
        inner_->send(buffer);
    }
    void send(const char* str) override {
        check();
        inner_->send(str);
    }
    void sendRaw(const vmime::byte_t* buffer, const size_t count) override {
        check();
        inner_->sendRaw(buffer, count);
    }
    size_t sendRawNonBlocking(const vmime::byte_t* buffer, const size_t count) override {
        check();
        return inner_->sendRawNonBlocking(buffer, count);
    }
    size_t getBlockSize() const override { return inner_->getBlockSize(); }
    unsigned int getStatus() const override { return inner_->getStatus(); }
    const vmime::string getPeerName() const override { return inner_->getPeerName(); }
    const vmime::string getPeerAddress() const override { return inner_->getPeerAddress(); }
    vmime::shared_ptr<vmime::net::timeoutHandler> getTimeoutHandler() override {
        return inner_->getTimeoutHandler();
    }
    void setTracer(vmime::shared_ptr<vmime::net::tracer> tracer) override {
        inner_->setTracer(tracer);
    }
    vmime::shared_ptr<vmime::net::tracer> getTracer() override { return inner_->getTracer(); }

  private:
    void check() {
        if (guard_->expired()) throw vmime::exceptions::operation_timed_out();
    }

    const vmime::shared_ptr<vmime::net::socket> inner_;
    const std::shared_ptr<Guard> guard_;
};

class GuardedSocketFactory final : public vmime::net::socketFactory {
  public:
    explicit GuardedSocketFactory(std::shared_ptr<Guard> guard) : guard_(std::move(guard)) {}
    vmime::shared_ptr<vmime::net::socket> create() override {
        return create(vmime::make_shared<GuardTimeout>(guard_));
    }
    vmime::shared_ptr<vmime::net::socket> create(
        vmime::shared_ptr<vmime::net::timeoutHandler> handler) override {
        return vmime::make_shared<GuardedSocket>(
            vmime::platform::getHandler()->getSocketFactory()->create(handler), guard_);
    }

  private:
    const std::shared_ptr<Guard> guard_;
};

// Sees the commands VMime sends while it opens a connection (STARTTLS, LOGIN…): each one
// awaits a new answer, and is a round trip. The status lines VMime also traces are not
// commands. Ours, after the sign-in, are counted where they are sent.
class CommandTracer final : public vmime::net::tracer, public vmime::net::tracerFactory {
  public:
    CommandTracer(std::atomic<size_t>& count, std::shared_ptr<Guard> guard)
        : count_(count), guard_(std::move(guard)) {}
    void traceSend(const vmime::string& line) override {
        if (line.size() > 4 && line[0] == 'a' && std::isdigit((unsigned char)line[1])) {
            ++count_;
            guard_->awaitAnswer();
        }
    }
    void traceReceive(const vmime::string&) override {}
    vmime::shared_ptr<vmime::net::tracer> create(vmime::shared_ptr<vmime::net::service>,
                                                 int) override {
        return vmime::make_shared<CommandTracer>(count_, guard_);
    }

  private:
    std::atomic<size_t>& count_;
    const std::shared_ptr<Guard> guard_;
};

// An address of an envelope, (name adl mailbox host): "mailbox@host", or empty.
std::string addressOf(const ImapValue& a) {
    const std::string& mailbox = a[2].str();
    const std::string& host = a[3].str();
    if (mailbox.empty()) return "";
    return mailtext::headerText(host.empty() ? mailbox : mailbox + "@" + host);
}

// "Nombre <dirección>", or the address alone: the first address of the list, past the start
// and end of a group (whose name is shown only when it holds nobody).
std::string shownSender(const ImapValue& list) {
    std::string group;
    for (const ImapValue& a : list.items) {
        if (a[3].kind == ImapValue::Kind::nil) {
            if (group.empty()) group = mailtext::headerText(a[2].str());
            continue;
        }
        const std::string address = addressOf(a);
        const std::string name = mailtext::headerText(a[0].str());
        if (name.empty() && address.empty()) continue;
        if (name.empty()) return address;
        if (address.empty()) return name;
        return name + " <" + address + ">";
    }
    return group;
}

std::vector<std::string> addresses(const ImapValue& list) {
    std::vector<std::string> out;
    for (const ImapValue& a : list.items)
        if (auto address = addressOf(a); !address.empty()) out.push_back(std::move(address));
    return out;
}

// The fields of an envelope (RFC 3501: date, subject, from, sender, reply-to, to, cc, bcc,
// in-reply-to, message-id).
namespace envelope {
constexpr size_t date = 0, subject = 1, from = 2, replyTo = 4, to = 5, messageId = 9;
}

// The values of a FETCH answer, by item name ("UID", "ENVELOPE", "BODY[1]<0>"…).
template <class F>
void forEachItem(const ImapResponse& fetch, F&& each) {
    if (fetch.values.empty() || !fetch.values[0].isList()) return;
    const auto& items = fetch.values[0].items;
    for (size_t k = 0; k + 1 < items.size(); k += 2) {
        std::string name = items[k].str();
        for (char& ch : name) ch = char(std::toupper((unsigned char)ch));
        each(name, items[k + 1]);
    }
}

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower((unsigned char)c));
    return s;
}

// Where the readable text of a message is: a body section and whether it is HTML.
struct TextPart {
    std::string section;  // "1", "1.2"…
    bool html = false;
};

// The first text/plain part in reading order (attachments aside), else the first text/html. A
// body structure (RFC 3501) is a list of parts followed by the subtype for a multipart, else
// type, subtype, parameters, id, description, encoding, size, lines, MD5, disposition… for text.
void findText(const ImapValue& body, const std::string& section, std::optional<TextPart>& plain,
              std::optional<TextPart>& html) {
    if (!body.isList() || body.items.empty()) return;
    if (body[0].isList()) {
        size_t n = 0;
        for (const ImapValue& child : body.items) {
            if (!child.isList()) break;
            findText(child,
                     section.empty() ? std::to_string(++n) : section + "." + std::to_string(++n),
                     plain, html);
        }
        return;
    }
    if (lower(body[0].str()) != "text") return;
    const ImapValue& disposition = body[9];
    if (lower(disposition[0].str()) == "attachment") return;
    const std::string subtype = lower(body[1].str());
    const std::string at = section.empty() ? "1" : section;
    if (subtype == "plain" && !plain) plain = TextPart{at, false};
    if (subtype == "html" && !html) html = TextPart{at, true};
}

// The part's content in UTF-8, from its MIME header (transfer encoding, charset) and its bytes.
std::string decodedText(const std::string& mimeHeader, const std::string& bytes) {
    std::string out;
    try {
        vmime::bodyPart part;
        // The header as fetched ends with its empty line; a missing one is added.
        const bool ended = mimeHeader.ends_with("\n\n") || mimeHeader.ends_with("\r\n\r\n");
        part.parse(mimeHeader + (ended ? "" : "\r\n") + bytes);
        vmime::utility::outputStreamStringAdapter os(out);
        part.getBody()->getContents()->extract(os);
        vmime::charset charset = vmime::charsets::US_ASCII;
        try {
            charset = part.getBody()->getCharset();
        } catch (...) {
        }
        const std::string name = lower(charset.getName());
        if (name != "utf-8" && name != "utf8" && name != "us-ascii") {
            std::string converted;
            vmime::charsetConverterOptions opts;
            opts.silentlyReplaceInvalidSequences = true;
            opts.invalidSequence = "\xEF\xBF\xBD";
            try {
                vmime::charset::convert(out, converted, charset, vmime::charsets::UTF_8, opts);
                out = std::move(converted);
            } catch (...) {
                // An unknown charset: the bytes as they are, made valid below.
            }
        }
    } catch (...) {
        out = bytes;
    }
    return utf8::sanitize(out);
}

// A command's completion: anything but OK fails the request, with what the server said.
void requireOk(const ImapResponse& done, const char* what) {
    if (done.name == "OK") return;
    const std::string said = mailtext::serverRefusal(done.name + " " + done.text);
    throw MailError(said.empty() ? what : said);
}

std::vector<vmime::shared_ptr<vmime::security::cert::X509Certificate>> trustAnchors(
    const std::filesystem::path& file) {
    std::vector<vmime::shared_ptr<vmime::security::cert::X509Certificate>> out;
    const auto pem = readFile(file);
    if (!pem) return out;
    static constexpr std::string_view begin = "-----BEGIN CERTIFICATE-----";
    static constexpr std::string_view end = "-----END CERTIFICATE-----";
    size_t at = 0;
    while ((at = pem->find(begin, at)) != std::string::npos) {
        const size_t stop = pem->find(end, at);
        if (stop == std::string::npos) break;
        const std::string one = pem->substr(at, stop + end.size() - at) + "\n";
        try {
            if (auto cert = vmime::security::cert::X509Certificate::import(
                    reinterpret_cast<const vmime::byte_t*>(one.data()), one.size()))
                out.push_back(cert);
        } catch (...) {
        }
        at = stop + end.size();
    }
    return out;
}

std::filesystem::path systemTrustStore() {
    for (const char* p : {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
                          "/etc/ssl/ca-bundle.pem"})
        if (std::filesystem::exists(p)) return p;
    return {};
}

}  // namespace

// One account's IMAP session. Used by one thread at a time: the mail queue's request, or the
// worker that asks this account for it. VMime opens it (TLS, STARTTLS, the sign-in); from then
// on the commands are ours, on the session's socket, and so is the reading of their answers.
class ImapMailStore::Connection {
  public:
    Connection(ImapEndpoint endpoint,
               vmime::shared_ptr<vmime::security::cert::certificateVerifier> verifier,
               std::chrono::seconds timeout, std::atomic<size_t>& commands)
        : endpoint_(std::move(endpoint)),
          verifier_(std::move(verifier)),
          guard_(std::make_shared<Guard>(timeout)),
          commands_(commands) {}
    ~Connection() { close(); }

    const ImapEndpoint& endpoint() const { return endpoint_; }
    void setEndpoint(const ImapEndpoint& e) {
        if (e.host != endpoint_.host || e.port != endpoint_.port || e.user != endpoint_.user ||
            e.implicitTls != endpoint_.implicitTls || e.oauth2 != endpoint_.oauth2)
            close();
        endpoint_ = e;
    }

    // The account's password or token, asked for only when a connection is opened.
    using Secret = std::function<std::optional<std::string>()>;

    // Runs `work` signed in, until `giveUp` says otherwise, and within `limit` from the moment
    // the password is at hand when there is one. Failures come back as the account's error code.
    template <class F>
    std::string run(GiveUp giveUp, const Secret& secret, F&& work,
                    std::optional<std::chrono::milliseconds> limit = std::nullopt) {
        guard_->begin(std::move(giveUp), limit);
        struct End {
            Guard& guard;
            ~End() { guard.end(); }
        } end{*guard_};
        for (int attempt = 0; attempt < 2; ++attempt) {
            const bool kept = connected();
            try {
                if (!kept) open(secret);
                work();
                return "";
            } catch (...) {
                // A server that did not answer in time or sent too much is not asked again,
                // and neither is one whose caller gave up.
                const Guard::Trip trip = guard_->trip();
                close();
                if (trip == Guard::Trip::tooLong && guard_->tooLongError())
                    return guard_->tooLongError();
                if (trip != Guard::Trip::none) return "closed";
                // A kept connection may have been dropped by the server in between, whatever
                // the failure it shows: one new attempt on a fresh one.
                if (!kept) return errorCode(std::current_exception());
            }
        }
        return "closed";
    }

    // The inbox's message count.
    size_t select() { return selected(send({"SELECT INBOX"})[0]); }

    // The `count` messages received last, in one FETCH, chosen by the server where it can:
    // with a partial SORT whose result the FETCH uses (RFC 5267, RFC 5182), all sent at once;
    // else with a SORT (RFC 5256), then the FETCH; else the highest positions. While no message
    // arrived or went since the server last chose them, they are the same ones: fetched again by
    // their UIDs alone.
    MailInbox newest(size_t count) {
        std::vector<uint32_t> chosen;  // positions
        bool chose = false, fetched = false;
        size_t exists = 0;
        // A server may give one message's items in several answers.
        struct Seen {
            MailHeader header;
            double received = 0;
            std::string dated;  // the Date header, read only when nothing was received
            bool enveloped = false;
        };
        std::map<uint32_t, Seen> found;
        auto untagged = [&](const ImapResponse& r) {
            if (r.numbered && r.name == "EXISTS") {
                exists = r.number;
            } else if (r.name == "ESEARCH") {
                for (size_t k = 0; k + 1 < r.values.size(); ++k)
                    if (lower(r.values[k].str()) == "partial")
                        chosen = expanded(r.values[k + 1][1].str(), count);
            } else if (r.name == "SORT") {
                for (const ImapValue& v : r.values) {
                    if (chosen.size() >= count) break;
                    const uint64_t n = v.number();
                    if (n >= 1 && n <= UINT32_MAX) chosen.push_back(uint32_t(n));
                }
            } else if (r.numbered && r.name == "FETCH") {
                Seen& seen = found[r.number];
                MailHeader& h = seen.header;
                h.position = r.number;
                forEachItem(r, [&](const std::string& name, const ImapValue& v) {
                    if (name == "UID") {
                        h.uid = uint32_t(std::min<uint64_t>(v.number(), UINT32_MAX));
                    } else if (name == "FLAGS") {
                        h.read = h.flagged = false;
                        for (const ImapValue& f : v.items) {
                            const std::string flag = lower(f.str());
                            if (flag == "\\seen") h.read = true;
                            if (flag == "\\flagged") h.flagged = true;
                        }
                    } else if (name == "INTERNALDATE") {
                        seen.received = mailtext::imapDate(v.str());
                    } else if (name == "ENVELOPE") {
                        h.subject = mailtext::headerText(v[envelope::subject].str());
                        h.from = shownSender(v[envelope::from]);
                        seen.dated = v[envelope::date].str();
                        seen.enveloped = true;
                    }
                });
            }
        };
        const std::string items = " (UID FLAGS INTERNALDATE ENVELOPE)";
        const std::string criteria = " (REVERSE ARRIVAL) UTF-8 ALL";
        // At most one round trip when nothing changed, one more when something did or the server
        // cannot do what it said it could.
        for (int round = 0; round < 3 && !chose; ++round) {
            enum class How { again, partial, sort } how;
            if (round == 0 && inboxOpen_ && lastChoice_ && lastChoice_->count == count &&
                lastChoice_->changes == changes_)
                how = How::again;
            else if (partialSort_)
                how = How::partial;
            else if (sort_)
                how = How::sort;
            else
                break;
            // A kept connection hears of what changed from a NOOP, which the server may well
            // complete after the commands sent with it: what they gave is then the old inbox.
            const bool noop = inboxOpen_ && round == 0;
            const bool select = !inboxOpen_;
            std::vector<std::string> commands;
            if (select) commands.push_back("SELECT INBOX");
            if (noop) commands.push_back("NOOP");
            const std::vector<uint32_t> uids =
                how == How::again ? lastChoice_->uids : std::vector<uint32_t>{};
            switch (how) {
                case How::again:
                    commands.push_back("UID FETCH " + numbers(uids) + items);
                    break;
                case How::partial:
                    commands.push_back("SORT RETURN (PARTIAL 1:" + std::to_string(count) +
                                       " SAVE)" + criteria);
                    commands.push_back("FETCH $" + items);
                    break;
                case How::sort:
                    commands.push_back("SORT" + criteria);
                    break;
            }
            const uint64_t before = changes_;
            const auto done = finish(send(commands), untagged);
            size_t at = 0;
            if (select) opened(done[at++]);
            if (noop) requireOk(done[at++], "No se puede abrir el buzón");
            const bool changed = noop && changes_ != before;
            bool ok = done[at].name == "OK";
            if (how == How::again) {
                for (const auto& [position, seen] : found)
                    if (std::binary_search(uids.begin(), uids.end(), seen.header.uid))
                        chosen.push_back(position);
                ok = ok && chosen.size() == uids.size();
            }
            if (how == How::partial) ok = ok && done[at + 1].name == "OK";
            // A server that cannot after all is not asked so again.
            if (!ok && !changed && how == How::partial) partialSort_ = false;
            if (!ok && !changed && how == How::sort) sort_ = false;
            chose = ok && !changed;
            fetched = chose && how != How::sort;
            if (!chose) chosen.clear(), found.clear();
        }
        lastChoice_.reset();
        const bool byServer = chose;
        if (!chose) {
            exists = select();
            for (size_t k = 0; k < std::min(count, exists); ++k)
                chosen.push_back(uint32_t(exists - k));
        }
        std::sort(chosen.begin(), chosen.end());
        chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
        if (!fetched && !chosen.empty())
            requireOk(finish(send({"FETCH " + numbers(chosen) + items})[0], untagged),
                      "No se pueden leer los mensajes");

        // Oldest first: by the date received, then by position. The date shown is the one
        // received, else the one the message carries.
        struct Shown {
            double received;
            MailHeader header;
        };
        std::vector<Shown> shown;
        for (const uint32_t position : chosen) {
            auto seen = found.find(position);
            if (seen == found.end() || seen->second.header.uid == 0 || !seen->second.enveloped)
                continue;
            Seen& s = seen->second;
            s.header.date = s.received ? s.received : mailtext::headerDate(s.dated);
            shown.push_back({s.received, std::move(s.header)});
        }
        std::stable_sort(shown.begin(), shown.end(),
                         [](const Shown& a, const Shown& b) { return a.received < b.received; });
        MailInbox inbox;
        for (auto& s : shown) inbox.messages.push_back(std::move(s.header));
        if (byServer && !inbox.messages.empty()) {
            Choice choice{.count = count, .uids = {}, .changes = changes_};
            for (const auto& m : inbox.messages) choice.uids.push_back(m.uid);
            std::sort(choice.uids.begin(), choice.uids.end());
            lastChoice_ = std::move(choice);
        }
        return inbox;
    }

    // The message with that UID: its envelope and structure; nullopt when the inbox has none.
    struct Found {
        ImapValue envelope;
        ImapValue structure;
    };
    std::optional<Found> find(int64_t uid) {
        if (uid <= 0 || uid > int64_t(UINT32_MAX)) {
            select();
            return std::nullopt;
        }
        const auto tags = send(
            {"SELECT INBOX", "UID FETCH " + std::to_string(uid) + " (UID ENVELOPE BODYSTRUCTURE)"});
        Found f;
        bool found = false;
        const auto done = finish(tags, [&](const ImapResponse& r) {
            if (!r.numbered || r.name != "FETCH") return;
            bool thisOne = false;
            ImapValue envelope, structure;
            forEachItem(r, [&](const std::string& name, const ImapValue& v) {
                if (name == "UID") thisOne = int64_t(v.number()) == uid;
                if (name == "ENVELOPE") envelope = v;
                if (name == "BODYSTRUCTURE") structure = v;
            });
            if (!thisOne) return;
            found = true;
            f = {std::move(envelope), std::move(structure)};
        });
        opened(done[0]);
        requireOk(done[1], "No se puede leer el mensaje");
        if (!found) return std::nullopt;
        return f;
    }

    void markRead(int64_t uid) {
        requireOk(finish(send({"UID STORE " + std::to_string(uid) + " +FLAGS.SILENT (\\Seen)"})[0]),
                  "No se puede marcar el mensaje");
    }

    // The readable text of the message, with its links when it is HTML; fetching it marks the
    // message read.
    HtmlText text(int64_t uid, const Found& f) {
        std::optional<TextPart> plain, html;
        findText(f.structure, "", plain, html);
        const std::optional<TextPart>& part = plain ? plain : html;
        if (!part) {
            markRead(uid);
            return {};
        }
        const bool root = !f.structure[0].isList();
        const std::string headerSection =
            root ? "BODY[HEADER]" : "BODY[" + part->section + ".MIME]";
        std::string header, bytes;
        const ImapResponse done = finish(
            send({"UID FETCH " + std::to_string(uid) + " (" + headerSection + " BODY[" +
                  part->section + "]<0." + std::to_string(kMaxTextPartBytes) + ">)"})[0],
            [&](const ImapResponse& r) {
                if (!r.numbered || r.name != "FETCH") return;
                forEachItem(r, [&](const std::string& name, const ImapValue& v) {
                    if (!name.starts_with("BODY[")) return;
                    const bool isHeader = name.ends_with("HEADER]") || name.ends_with(".MIME]");
                    (isHeader ? header : bytes) = v.str();
                });
            });
        requireOk(done, "No se puede leer el mensaje");
        std::string text = decodedText(header, bytes);
        if (part->html) return htmlToTextWithLinks(text);
        return {std::move(text), {}};
    }

    std::string raw(int64_t uid) {
        std::optional<std::string> out;
        const ImapResponse done =
            finish(send({"UID FETCH " + std::to_string(uid) + " (BODY.PEEK[])"}, kMaxMessageBytes,
                        kTooBigToOpen)[0],
                   [&](const ImapResponse& r) {
                       if (!r.numbered || r.name != "FETCH") return;
                       forEachItem(r, [&](const std::string& name, const ImapValue& v) {
                           if (name == "BODY[]") out = v.str();
                       });
                   });
        requireOk(done, "No se puede leer el mensaje");
        if (!out) throw MailError("No se puede leer el mensaje");
        return std::move(*out);
    }

  private:
    bool connected() const { return store_ && store_->isConnected() && socket_; }

    void open(const Secret& asked) {
        auto secret = asked();
        guard_->resume();
        if (!secret) throw vmime::exceptions::authentication_error("no password");
        // The secret leaves no copy in freed memory once the sign-in is over.
        struct Wipe {
            std::string& s;
            ~Wipe() { std::fill(s.begin(), s.end(), '\0'); }
        } wipe{*secret};
        session_ = vmime::net::session::create();
        vmime::shared_ptr<vmime::security::authenticator> auth;
        if (endpoint_.oauth2)
            auth = vmime::make_shared<vmime::security::sasl::XOAuth2SASLAuthenticator>(
                vmime::security::sasl::XOAuth2SASLAuthenticator::MODE_EXCLUSIVE);
        const vmime::utility::url url(endpoint_.implicitTls ? "imaps" : "imap", endpoint_.host,
                                      endpoint_.port);
        auto store = vmime::dynamicCast<imap::IMAPStore>(session_->getStore(url, auth));
        if (!store) throw MailError("IMAP no está disponible");
        store->setProperty("connection.tls", !endpoint_.implicitTls);
        store->setProperty("connection.tls.required", true);
        store->setProperty("options.need-authentication", true);
        store->setProperty("options.sasl", endpoint_.oauth2);
        store->setProperty("options.sasl.fallback", false);
        store->setProperty("auth.username", endpoint_.user);
        store->setProperty(endpoint_.oauth2 ? "auth.accesstoken" : "auth.password", *secret);
        store->setCertificateVerifier(verifier_);
        store->setSocketFactory(vmime::make_shared<GuardedSocketFactory>(guard_));
        store->setTimeoutHandlerFactory(vmime::make_shared<GuardTimeoutFactory>(guard_));
        store->setTracerFactory(vmime::make_shared<CommandTracer>(commands_, guard_));
        store_ = store;
        store_->connect();
        // The password stays in the session's properties no longer than the sign-in.
        store->setProperty(endpoint_.oauth2 ? "auth.accesstoken" : "auth.password", std::string());
        auto connection = store_->getConnection();
        if (!connection || !connection->getSocket()) throw vmime::exceptions::not_connected();
        sort_ = connection->hasCapability("SORT");
        partialSort_ = sort_ && connection->hasCapability("ESORT") &&
                       connection->hasCapability("SEARCHRES") &&
                       (connection->hasCapability("CONTEXT=SORT") ||
                        connection->hasCapability("CONTEXT=SEARCH"));
        // The session's socket, TLS over ours: the connection keeps it, and writes to it no more.
        socket_ = vmime::constCast<vmime::net::socket>(connection->getSocket());
        reader_.clear();
        inboxOpen_ = false;
        lastChoice_.reset();
    }

  public:
    // Every read and write fails at once from now on: nothing waits for this server, and it is
    // not told goodbye.
    void close() {
        guard_->abandon();
        socket_.reset();
        if (store_) {
            try {
                if (store_->isConnected()) store_->disconnect();
            } catch (...) {
            }
        }
        store_.reset();
        session_.reset();
        reader_.clear();
        inboxOpen_ = false;
        lastChoice_.reset();
    }

  private:
    // Sends the commands at once (one round trip), their answers taking up to `limit` bytes;
    // their tags.
    std::vector<std::string> send(const std::vector<std::string>& commands,
                                  size_t limit = kMaxAnswerBytes, const char* tooLong = nullptr) {
        if (!socket_) throw vmime::exceptions::not_connected();
        guard_->setLimit(limit, tooLong);
        reader_.setLiteralLimit(limit);
        std::vector<std::string> tags;
        std::string out;
        for (const auto& c : commands) {
            tags.push_back("v" + std::to_string(++tag_));
            out += tags.back() + " " + c + "\r\n";
        }
        ++commands_;
        guard_->awaitAnswer();
        socket_->send(out);
        return tags;
    }

    // Reads up to the completions of all `tags` (a server may complete pipelined commands in
    // any order), handing every other response to `each`; the completions in the order of
    // `tags`.
    template <class F>
    std::vector<ImapResponse> finish(const std::vector<std::string>& tags, F&& each) {
        std::vector<ImapResponse> done(tags.size());
        for (size_t left = tags.size(); left > 0;) {
            ImapResponse r = next();
            if (r.kind == ImapResponse::Kind::tagged) {
                const auto at = std::find(tags.begin(), tags.end(), r.tag);
                if (at == tags.end() || !done[size_t(at - tags.begin())].tag.empty())
                    throw ImapProtocolError("answer to another command");
                done[size_t(at - tags.begin())] = std::move(r);
                --left;
                continue;
            }
            if (r.kind == ImapResponse::Kind::continuation)
                throw ImapProtocolError("continuation without a literal");
            if (r.name == "BYE") throw vmime::exceptions::socket_exception("the server left");
            if (r.numbered && r.name == "EXISTS") {
                if (r.number != exists_) ++changes_;
                exists_ = r.number;
            } else if ((r.numbered && r.name == "EXPUNGE") || r.name == "VANISHED") {
                ++changes_;
            }
            each(r);
        }
        return done;
    }
    template <class F>
    ImapResponse finish(const std::string& tag, F&& each) {
        return std::move(finish(std::vector<std::string>{tag}, std::forward<F>(each))[0]);
    }
    ImapResponse finish(const std::string& tag) {
        return finish(tag, [](const ImapResponse&) {});
    }

    ImapResponse next() {
        try {
            return reader_.next();
        } catch (const ImapTooLong&) {
            guard_->tooLong();
            throw;
        }
    }

    // What the server sends next, appended to `to`; within the guard's time and bytes.
    void receive(std::string& to) {
        std::string chunk;
        for (;;) {
            if (guard_->expired()) throw vmime::exceptions::operation_timed_out();
            socket_->receive(chunk);
            if (!chunk.empty()) {
                to += chunk;
                return;
            }
            if (socket_->getStatus() & vmime::net::socket::STATUS_WANT_WRITE)
                socket_->waitForWrite();
            else
                socket_->waitForRead();
        }
    }

    // Sends the commands at once, after a SELECT of the inbox when this connection does not have
    // it open (a server tells what changed in it with any command), and reads their answers;
    // their completions.
    template <class F>
    std::vector<ImapResponse> sendOpened(std::vector<std::string> commands, F&& each) {
        const bool open = inboxOpen_;
        if (!open) commands.insert(commands.begin(), "SELECT INBOX");
        auto done = finish(send(commands), std::forward<F>(each));
        if (!open) {
            opened(done.front());
            done.erase(done.begin());
        }
        return done;
    }
    void opened(const ImapResponse& done) {
        inboxOpen_ = false;
        ++changes_;  // the server's view of the inbox begins again
        requireOk(done, "No se puede abrir el buzón");
        inboxOpen_ = true;
    }

    // The positions of a result set, in its order ("1:3,10", "9:7"), at most `count` of them;
    // none when it is not one.
    static std::vector<uint32_t> expanded(std::string_view set, size_t count) {
        auto number = [](std::string_view n) -> uint32_t {
            if (n.empty() || n.size() > 10 ||
                n.find_first_not_of("0123456789") != std::string_view::npos)
                return 0;
            const uint64_t v = std::stoull(std::string(n));
            return v > UINT32_MAX ? 0 : uint32_t(v);
        };
        std::vector<uint32_t> out;
        while (!set.empty() && out.size() < count) {
            const size_t comma = set.find(',');
            const std::string_view item = set.substr(0, comma);
            set = comma == std::string_view::npos ? std::string_view() : set.substr(comma + 1);
            const size_t colon = item.find(':');
            const uint32_t from = number(item.substr(0, colon));
            const uint32_t to =
                colon == std::string_view::npos ? from : number(item.substr(colon + 1));
            if (from == 0 || to == 0) return {};
            for (int64_t k = from; out.size() < count; k += from <= to ? 1 : -1) {
                out.push_back(uint32_t(k));
                if (k == to) break;
            }
        }
        return out;
    }

    size_t selected(const std::string& tag) {
        size_t exists = 0;
        const ImapResponse done = finish(tag, [&](const ImapResponse& r) {
            if (r.numbered && r.name == "EXISTS") exists = r.number;
        });
        opened(done);
        return exists;
    }

    // A set of positions or UIDs in increasing order, as IMAP writes it: "1:5,9,12:14".
    static std::string numbers(const std::vector<uint32_t>& sorted) {
        std::string out;
        for (size_t i = 0; i < sorted.size();) {
            size_t j = i;
            while (j + 1 < sorted.size() && sorted[j + 1] == sorted[j] + 1) ++j;
            if (!out.empty()) out += ',';
            out += std::to_string(sorted[i]);
            if (j > i) out += ':' + std::to_string(sorted[j]);
            i = j + 1;
        }
        return out;
    }

    ImapEndpoint endpoint_;
    const vmime::shared_ptr<vmime::security::cert::certificateVerifier> verifier_;
    const std::shared_ptr<Guard> guard_;  // shared with the session's socket and handlers
    std::atomic<size_t>& commands_;
    vmime::shared_ptr<vmime::net::session> session_;
    vmime::shared_ptr<imap::IMAPStore> store_;
    vmime::shared_ptr<vmime::net::socket> socket_;
    ImapReader reader_{[this](std::string& to) { receive(to); }};
    bool sort_ = false;         // the server has SORT (RFC 5256)
    bool partialSort_ = false;  // …and a partial SORT whose result a FETCH can use
    bool inboxOpen_ = false;    // INBOX is selected on this connection
    // What this connection has been told of the inbox: its count, and how many times it changed
    // (a message arrived or went, or it was selected again).
    uint32_t exists_ = 0;
    uint64_t changes_ = 0;
    // The last messages the server chose for a list, by UID, and when.
    struct Choice {
        size_t count = 0;
        std::vector<uint32_t> uids;  // increasing
        uint64_t changes = 0;
    };
    std::optional<Choice> lastChoice_;
    unsigned tag_ = 0;
};

// Threads for the accounts of a list beside the caller's: one more whenever none is free, kept
// until the store goes. What they run never waits for them.
class ImapMailStore::Workers {
  public:
    Workers() = default;
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;
    ~Workers() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_) t.join();
    }

    void post(std::function<void()> task) {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        if (idle_ < tasks_.size())
            threads_.emplace_back([this] { work(); });
        else
            wake_.notify_one();
    }

  private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            --idle_;
            if (tasks_.empty()) return;  // stopping
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    size_t idle_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

class ImapMailStore::Running {
  public:
    explicit Running(ImapMailStore& store) : store_(store) {
        std::lock_guard lock(store_.mutex_);
        ++store_.running_;
    }
    ~Running() {
        // Notified under the lock: the store may be gone as soon as it is released.
        std::lock_guard lock(store_.mutex_);
        if (--store_.running_ == 0) store_.idle_.notify_all();
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

  private:
    ImapMailStore& store_;
};

ImapMailStore::ImapMailStore(Options options)
    : options_(std::move(options)),
      registry_(options_.ownAccountsFile, options_.keyringTimeout),
      workers_(std::make_unique<Workers>()) {
    static std::once_flag platform;
    std::call_once(platform,
                   [] { vmime::platform::setHandler<vmime::platforms::posix::posixHandler>(); });
}

ImapMailStore::~ImapMailStore() {
    // The calls under way give up where they wait (a server, the keyring) and return; then no
    // connection says goodbye to a server that might not answer.
    closing_ = true;
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return running_ == 0; });
    for (auto& [key, c] : connections_) c->close();
    lock.unlock();
    workers_.reset();
}

GiveUp ImapMailStore::giveUp(const Request& request) const {
    return [this, request] { return closing_.load() || request.cancelled(); };
}

std::shared_ptr<ImapMailStore::Connection> ImapMailStore::connection(const ImapEndpoint& e) {
    std::lock_guard lock(mutex_);
    if (!verifier_) {
        auto verifier = vmime::make_shared<vmime::security::cert::defaultCertificateVerifier>();
        verifier->setX509RootCAs(trustAnchors(
            options_.trustAnchors.empty() ? systemTrustStore() : options_.trustAnchors));
        verifier_ = verifier;
    }
    auto& slot = connections_[e.key];
    if (!slot)
        slot = std::make_shared<Connection>(
            e,
            std::static_pointer_cast<vmime::security::cert::defaultCertificateVerifier>(verifier_),
            options_.timeout, commands_);
    else
        slot->setEndpoint(e);
    return slot;
}

std::vector<MailInbox> ImapMailStore::inboxes(size_t count, const Request& request) {
    const Running running(*this);
    const GiveUp stop = giveUp(request);
    const auto endpoints = registry_.enabled();
    std::vector<MailInbox> out(endpoints.size());
    // The servers are asked in parallel; the keyring only for connections that are not open.
    std::vector<std::shared_ptr<Connection>> connections;
    for (const auto& e : endpoints) connections.push_back(connection(e));
    auto ask = [&](size_t i) {
        MailInbox inbox;
        inbox.error = connections[i]->run(
            stop, [&] { return registry_.secret(endpoints[i], stop); },
            [&] { inbox = connections[i]->newest(count); }, options_.listTimeout);
        if (!inbox.error.empty()) inbox.messages.clear();
        inbox.account = endpoints[i].account;
        out[i] = std::move(inbox);
    };
    // The first account on this thread, the others on the workers.
    std::mutex mutex;
    std::condition_variable done;
    size_t left = endpoints.empty() ? 0 : endpoints.size() - 1;
    for (size_t i = 1; i < endpoints.size(); ++i)
        workers_->post([&, i] {
            ask(i);
            // Notified under the lock: this call may return as soon as it is released.
            std::lock_guard lock(mutex);
            --left;
            done.notify_one();
        });
    if (!endpoints.empty()) ask(0);
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return left == 0; });
    return out;
}

MailAnswer ImapMailStore::message(const MailTarget& target, MailRequest what,
                                  const Request& request) {
    const Running running(*this);
    const GiveUp stop = giveUp(request);
    std::vector<ImapEndpoint> candidates;
    for (auto& e : registry_.enabled())
        if (target.account.empty() || e.account.name == target.account) {
            candidates.push_back(std::move(e));
            if (!target.account.empty()) break;
        }
    if (candidates.empty()) return {.error = "No se encuentra la cuenta de correo"};

    MailAnswer answer;
    std::string firstError;
    for (const auto& e : candidates) {
        if (stop()) return {.error = "closed"};
        bool found = false;
        const auto kept = connection(e);
        const std::string error = kept->run(
            stop, [&] { return registry_.secret(e, stop); },
            [&] {
                Connection& c = *kept;
                auto f = c.find(target.uid);
                if (!f) return;
                found = true;
                MailMessage& m = answer.message;
                m.account = e.account.name;
                switch (what) {
                    case MailRequest::markRead:
                        c.markRead(target.uid);
                        break;
                    case MailRequest::text: {
                        HtmlText t = c.text(target.uid, *f);
                        m.text = std::move(t.text);
                        for (auto& l : t.links)
                            m.links.push_back({l.begin, l.end, std::move(l.href)});
                        m.to = addresses(f->envelope[envelope::to]);
                        break;
                    }
                    case MailRequest::raw:
                        m.raw = c.raw(target.uid);
                        break;
                    case MailRequest::replyFields: {
                        const ImapValue& env = f->envelope;
                        auto replyTo = addresses(env[envelope::replyTo]);
                        if (replyTo.empty()) replyTo = addresses(env[envelope::from]);
                        if (!replyTo.empty()) m.fromAddress = replyTo.front();
                        m.subject = mailtext::headerText(env[envelope::subject].str());
                        m.messageId = mailtext::headerText(env[envelope::messageId].str());
                        break;
                    }
                }
            });
        if (!error.empty()) {
            if (firstError.empty()) firstError = error;
            continue;
        }
        if (found) return answer;
    }
    return {.error = firstError.empty() ? "No se encuentra el mensaje" : firstError};
}

std::vector<DesktopMailAccount> ImapMailStore::desktopAccounts() {
    const Running running(*this);
    return registry_.desktopAccounts();
}

std::vector<MailAccountSettings> ImapMailStore::ownAccounts() {
    const Running running(*this);
    return registry_.ownAccounts();
}

MailStore::Saved ImapMailStore::saveOwnAccount(MailAccountSettings account,
                                               const std::optional<std::string>& password,
                                               const Request& request) {
    const Running running(*this);
    return registry_.save(std::move(account), password, giveUp(request));
}

std::string ImapMailStore::removeOwnAccount(const std::string& id, const Request& request) {
    const Running running(*this);
    std::string error = registry_.remove(id, giveUp(request));
    std::lock_guard lock(mutex_);
    connections_.erase("own:" + id);
    return error;
}

}  // namespace velumo
