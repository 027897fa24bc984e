#include "platform/linux/ImapMailStore.h"

#include <vmime/net/imap/IMAPCommand.hpp>
#include <vmime/net/imap/IMAPConnection.hpp>
#include <vmime/net/imap/IMAPParser.hpp>
#include <vmime/net/imap/IMAPStore.hpp>
#include <vmime/platforms/posix/posixHandler.hpp>
#include <vmime/security/cert/certificateException.hpp>
#include <vmime/security/sasl/XOAuth2SASLAuthenticator.hpp>
#include <vmime/vmime.hpp>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <functional>
#include <thread>

#include "core/AtomicFile.h"
#include "core/Utf8.h"
#include "platform/linux/HtmlText.h"

namespace velumo {

namespace imap = vmime::net::imap;
using Parser = imap::IMAPParser;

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

std::string errorCode(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const vmime::exceptions::authentication_error&) {
        return "perm";
    } catch (const vmime::exceptions::authentication_exception&) {
        return "perm";
    } catch (const vmime::exceptions::socket_exception&) {
        return "closed";
    } catch (const vmime::exceptions::connection_greeting_error&) {
        return "closed";
    } catch (const vmime::exceptions::operation_timed_out&) {
        return "closed";
    } catch (const vmime::exceptions::not_connected&) {
        return "closed";
    } catch (const vmime::exceptions::tls_exception&) {
        return "closed";
    } catch (const vmime::security::cert::certificateException&) {
        return "closed";
    } catch (const vmime::exceptions::command_error& c) {
        return c.response().empty() ? std::string(c.what()) : utf8::sanitize(c.response());
    } catch (const std::exception& other) {
        const std::string text = other.what();
        return text.empty() ? "error" : utf8::sanitize(text);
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

    // A call begins with this connection; it gives up when `giveUp` says so.
    void begin(GiveUp giveUp) {
        giveUp_ = std::move(giveUp);
        trip_ = Trip::none;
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
        limit_ = bytes;
        tooLongError_ = tooLongError;
    }
    const char* tooLongError() const { return tooLongError_; }

    void received(size_t bytes) {
        received_ += bytes;
        if (received_ > limit_) {
            trip_ = Trip::tooLong;
            throw vmime::exceptions::socket_exception("the server's answer is too long");
        }
    }
    // True once nothing more is worth waiting for.
    bool expired() {
        if (abandoned_) return true;
        if (trip_ != Trip::none) return true;
        if (giveUp_ && giveUp_())
            trip_ = Trip::gaveUp;
        else if (std::chrono::steady_clock::now() > deadline_)
            trip_ = Trip::timedOut;
        return trip_ != Trip::none;
    }
    Trip trip() const { return trip_; }
    // From now on every read and write fails at once (any thread).
    void abandon() { abandoned_ = true; }
    // A new connection is opened.
    void resume() {
        abandoned_ = false;
        setLimit(kMaxAnswerBytes);
        awaitAnswer();
    }

  private:
    const std::chrono::seconds timeout_;
    GiveUp giveUp_;
    SteadyTime deadline_{};
    size_t received_ = 0;
    size_t limit_ = kMaxAnswerBytes;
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

// Sees every command sent, VMime's own during the sign-in too (STARTTLS, LOGIN…): each one
// awaits a new answer. The status lines VMime also traces are not commands. Counts the
// commands, which are the round trips.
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

// Header text as a person reads it: RFC 2047 decoded to UTF-8, control characters as spaces.
std::string headerText(const std::string& raw) {
    std::string out;
    try {
        out = vmime::text::decodeAndUnfold(raw)->getConvertedText(vmime::charsets::UTF_8);
    } catch (...) {
        out = raw;
    }
    out = utf8::sanitize(out);
    for (char& c : out)
        if ((unsigned char)c < 0x20 || c == 0x7f) c = ' ';
    return out;
}

std::string value(const Parser::nstring* s) {
    return s ? s->value() : std::string();
}

std::string addressOf(const Parser::address* a) {
    const std::string mailbox = value(a->addr_mailbox());
    const std::string host = value(a->addr_host());
    if (mailbox.empty()) return "";
    return headerText(host.empty() ? mailbox : mailbox + "@" + host);
}

// "Nombre <dirección>", or the address alone.
std::string shownSender(const Parser::address_list* list) {
    if (!list) return "";
    for (const Parser::address* a : list->addresses()) {
        const std::string address = addressOf(a);
        if (address.empty() && !a->addr_host()) continue;  // a group's start or end
        const std::string name = headerText(value(a->addr_name()));
        if (name.empty()) return address;
        if (address.empty()) return name;
        return name + " <" + address + ">";
    }
    return "";
}

std::vector<std::string> addresses(const Parser::address_list* list) {
    std::vector<std::string> out;
    if (!list) return out;
    for (const Parser::address* a : list->addresses())
        if (auto address = addressOf(a); !address.empty()) out.push_back(std::move(address));
    return out;
}

double headerDate(const std::string& raw) {
    if (raw.empty()) return 0;
    try {
        const vmime::datetime d(raw);
        std::tm tm{};
        tm.tm_year = d.getYear() - 1900;
        tm.tm_mon = d.getMonth() - 1;
        tm.tm_mday = d.getDay();
        tm.tm_hour = d.getHour();
        tm.tm_min = d.getMinute();
        tm.tm_sec = d.getSecond();
        return (double(timegm(&tm)) - d.getZone() * 60.0) * 1000.0;
    } catch (...) {
        return 0;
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

bool isAttachment(const Parser::body_ext_1part* ext) {
    if (!ext || !ext->body_fld_dsp() || !ext->body_fld_dsp()->str()) return false;
    return lower(ext->body_fld_dsp()->str()->value()) == "attachment";
}

// The first text/plain part in reading order (attachments aside), else the first text/html.
void findText(const Parser::body* body, const std::string& section, std::optional<TextPart>& plain,
              std::optional<TextPart>& html) {
    if (!body) return;
    if (const auto* multi = body->body_type_mpart()) {
        size_t n = 0;
        for (const Parser::body* child : multi->list())
            findText(child,
                     section.empty() ? std::to_string(++n) : section + "." + std::to_string(++n),
                     plain, html);
        return;
    }
    const auto* one = body->body_type_1part();
    if (!one || !one->body_type_text() || isAttachment(one->body_ext_1part())) return;
    const auto* media = one->body_type_text()->media_text();
    const std::string subtype =
        media && media->media_subtype() ? lower(media->media_subtype()->value()) : "";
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

// The FETCH answers of a response, one per message.
std::vector<const Parser::message_data*> fetched(const Parser::response& r) {
    std::vector<const Parser::message_data*> out;
    for (const auto* item : r.continue_req_or_response_data()) {
        const auto* data = item->response_data() ? item->response_data()->message_data() : nullptr;
        if (data && data->type() == Parser::message_data::FETCH && data->msg_att())
            out.push_back(data);
    }
    return out;
}

// Every message or protocol failure as a value of the request; the text of a NO or BAD.
void requireOk(const Parser::response& r, const char* what) {
    const auto* done = r.response_done();
    const auto* tagged = done ? done->response_tagged() : nullptr;
    const auto* state = tagged ? tagged->resp_cond_state() : nullptr;
    if (state && state->status() == Parser::resp_cond_state::OK && !r.isBad()) return;
    std::string text = state && state->resp_text() ? state->resp_text()->text() : "";
    if (text.empty()) text = what;
    throw MailError(utf8::sanitize(text));
}

const std::vector<vmime::shared_ptr<vmime::security::cert::X509Certificate>> trustAnchors(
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
// worker that asks this account for it.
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

    // Runs `work` signed in, until `giveUp` says otherwise. Failures come back as the account's
    // error code.
    template <class F>
    std::string run(GiveUp giveUp, const Secret& secret, F&& work) {
        guard_->begin(std::move(giveUp));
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
    size_t select() {
        auto r =
            command(imap::IMAPCommand::SELECT(false, "INBOX", {}), "No se puede abrir el buzón");
        size_t exists = 0;
        for (const auto* item : r->continue_req_or_response_data()) {
            const auto* data = item->response_data();
            if (data && data->mailbox_data() &&
                data->mailbox_data()->type() == Parser::mailbox_data::EXISTS &&
                data->mailbox_data()->number())
                exists = data->mailbox_data()->number()->value();
        }
        return exists;
    }

    // The newest `count` messages of the inbox, in one FETCH.
    MailInbox newest(size_t count) {
        MailInbox inbox;
        const size_t exists = select();
        if (exists == 0) return inbox;
        const size_t k = std::min(count, exists);
        const size_t a = exists - k + 1;
        inbox.first = int64_t(a);
        inbox.messages.resize(k);
        // The date is the one the message carries (its Date header, in the envelope): VMime's
        // parser cannot read INTERNALDATE ("21-Dec-2026" is taken for one atom).
        auto r = command(imap::IMAPCommand::FETCH(vmime::net::messageSet::byNumber(a, exists),
                                                  {"UID", "FLAGS", "ENVELOPE"}),
                         "No se pueden leer los mensajes");
        for (const auto* data : fetched(*r)) {
            const size_t n = data->number();
            if (n < a || n > exists) continue;
            MailHeader& h = inbox.messages[n - a];
            for (const auto* att : data->msg_att()->items()) {
                switch (att->type()) {
                    case Parser::msg_att_item::UID:
                        if (att->unique_id()) h.uid = uint32_t(att->unique_id()->value());
                        break;
                    case Parser::msg_att_item::FLAGS:
                        h.read = h.flagged = false;
                        if (att->flag_list())
                            for (const auto* f : att->flag_list()->flags()) {
                                if (f->type() == Parser::flag::SEEN) h.read = true;
                                if (f->type() == Parser::flag::FLAGGED) h.flagged = true;
                            }
                        break;
                    case Parser::msg_att_item::ENVELOPE:
                        if (const auto* env = att->envelope()) {
                            h.subject = headerText(value(env->env_subject()));
                            h.from = shownSender(env->env_from());
                            h.date = headerDate(value(env->env_date()));
                        }
                        break;
                    default:
                        break;
                }
            }
        }
        return inbox;
    }

    // The message with that UID: its envelope and structure; nullopt when the inbox has none.
    struct Found {
        std::unique_ptr<Parser::response> response;
        const Parser::envelope* envelope = nullptr;
        const Parser::body* structure = nullptr;
    };
    std::optional<Found> find(int64_t uid) {
        select();
        if (uid <= 0 || uid > int64_t(UINT32_MAX)) return std::nullopt;
        Found f;
        f.response =
            command(imap::IMAPCommand::FETCH(byUid(uid), {"UID", "ENVELOPE", "BODYSTRUCTURE"}),
                    "No se puede leer el mensaje");
        bool found = false;
        for (const auto* data : fetched(*f.response)) {
            for (const auto* att : data->msg_att()->items()) {
                if (att->type() == Parser::msg_att_item::UID && att->unique_id() &&
                    int64_t(att->unique_id()->value()) == uid)
                    found = true;
                if (att->type() == Parser::msg_att_item::ENVELOPE) f.envelope = att->envelope();
                if (att->type() == Parser::msg_att_item::BODY_STRUCTURE) f.structure = att->body();
            }
        }
        if (!found) return std::nullopt;
        return f;
    }

    void markRead(int64_t uid) {
        command(
            imap::IMAPCommand::STORE(byUid(uid), vmime::net::message::FLAG_MODE_ADD, {"\\Seen"}),
            "No se puede marcar el mensaje");
    }

    // The readable text of the message; fetching it marks the message read.
    std::string text(int64_t uid, const Found& f) {
        std::optional<TextPart> plain, html;
        findText(f.structure, "", plain, html);
        const std::optional<TextPart>& part = plain ? plain : html;
        if (!part) {
            markRead(uid);
            return "";
        }
        const bool root = f.structure && !f.structure->body_type_mpart();
        const std::string headerSection =
            root ? "BODY[HEADER]" : "BODY[" + part->section + ".MIME]";
        auto r =
            command(imap::IMAPCommand::FETCH(
                        byUid(uid), {headerSection, "BODY[" + part->section + "]<0." +
                                                        std::to_string(kMaxTextPartBytes) + ">"}),
                    "No se puede leer el mensaje");
        std::string header, bytes;
        for (const auto* data : fetched(*r)) {
            for (const auto* att : data->msg_att()->items()) {
                if (att->type() != Parser::msg_att_item::BODY_SECTION || !att->section()) continue;
                const auto* s = att->section();
                const bool isHeader = (s->section_text1() && s->section_text1()->type() ==
                                                                 Parser::section_text::HEADER) ||
                                      (s->section_text2() &&
                                       s->section_text2()->type() == Parser::section_text::MIME);
                (isHeader ? header : bytes) = value(att->nstring());
            }
        }
        std::string text = decodedText(header, bytes);
        return part->html ? htmlToText(text) : text;
    }

    std::string raw(int64_t uid) {
        auto r = command(imap::IMAPCommand::FETCH(byUid(uid), {"BODY.PEEK[]"}),
                         "No se puede leer el mensaje", kMaxMessageBytes, kTooBigToOpen);
        for (const auto* data : fetched(*r))
            for (const auto* att : data->msg_att()->items())
                if (att->type() == Parser::msg_att_item::BODY_SECTION) return value(att->nstring());
        throw MailError("No se puede leer el mensaje");
    }

  private:
    static vmime::net::messageSet byUid(int64_t uid) {
        return vmime::net::messageSet::byUID(std::to_string(uid));
    }

    bool connected() const { return store_ && store_->isConnected(); }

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
    }

  public:
    // Every read and write fails at once from now on: nothing waits for this server, and it is
    // not told goodbye.
    void close() {
        guard_->abandon();
        if (store_) {
            try {
                if (store_->isConnected()) store_->disconnect();
            } catch (...) {
            }
        }
        store_.reset();
        session_.reset();
    }

  private:
    std::unique_ptr<Parser::response> command(vmime::shared_ptr<imap::IMAPCommand> cmd,
                                              const char* what, size_t limit = kMaxAnswerBytes,
                                              const char* tooLong = nullptr) {
        auto connection = store_->getConnection();
        if (!connection) throw vmime::exceptions::not_connected();
        guard_->setLimit(limit, tooLong);
        guard_->awaitAnswer();
        connection->sendCommand(cmd);
        std::unique_ptr<Parser::response> r(connection->readResponse());
        if (!r) throw vmime::exceptions::invalid_response("", "");
        requireOk(*r, what);
        return r;
    }

    ImapEndpoint endpoint_;
    const vmime::shared_ptr<vmime::security::cert::certificateVerifier> verifier_;
    const std::shared_ptr<Guard> guard_;  // shared with the session's socket and handlers
    std::atomic<size_t>& commands_;
    vmime::shared_ptr<vmime::net::session> session_;
    vmime::shared_ptr<imap::IMAPStore> store_;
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
    : options_(std::move(options)), registry_(options_.ownAccountsFile, options_.keyringTimeout) {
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
            [&] { inbox = connections[i]->newest(count); });
        if (!inbox.error.empty()) inbox.messages.clear(), inbox.first = 0;
        inbox.account = endpoints[i].account;
        out[i] = std::move(inbox);
    };
    std::vector<std::thread> workers;
    for (size_t i = 1; i < endpoints.size(); ++i) workers.emplace_back(ask, i);
    if (!endpoints.empty()) ask(0);
    for (auto& w : workers) w.join();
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
                    case MailRequest::text:
                        m.text = c.text(target.uid, *f);
                        if (f->envelope) m.to = addresses(f->envelope->env_to());
                        break;
                    case MailRequest::raw:
                        m.raw = c.raw(target.uid);
                        break;
                    case MailRequest::replyFields:
                        if (f->envelope) {
                            auto replyTo = addresses(f->envelope->env_reply_to());
                            if (replyTo.empty()) replyTo = addresses(f->envelope->env_from());
                            if (!replyTo.empty()) m.fromAddress = replyTo.front();
                            m.subject = headerText(value(f->envelope->env_subject()));
                            m.messageId = headerText(value(f->envelope->env_message_id()));
                        }
                        break;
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
