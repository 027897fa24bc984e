// Mail against a real Dovecot on 127.0.0.1 with TLS from a test authority, passwords in a real
// keyring (gnome-keyring in the private session), a desktop account in Evolution Data Server's
// registry and Velumo accounts in correo.json.

#include <gtest/gtest.h>
#include <libedataserver/libedataserver.h>

#include <atomic>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "core/Graphemes.h"
#include "core/XdgDirs.h"
#include "mailnotes/Mail.h"
#include "platform/linux/GioWorkspace.h"
#include "platform/linux/ImapMailStore.h"
#include "tests/fakes/FakePlatform.h"
#include "tests/integration/AppPage.h"
#include "tests/support/ImapServer.h"
#include "tests/support/ScriptServer.h"

namespace velumo {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;
using testing::ImapServer;
using testing::runUntil;

constexpr std::time_t kStart = 1765000000;  // December 2025

// A message dated `date` (in a zone east of UTC); without a Date header when `date` is 0.
std::string message(const std::string& from, const std::string& to, const std::string& subject,
                    const std::string& contentType, const std::string& body, int id,
                    std::time_t date, const std::string& extra = "") {
    std::string dateHeader;
    if (date) {
        const std::time_t local = date + 3600;
        char buf[64];
        std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0100", std::gmtime(&local));
        dateHeader = std::string("Date: ") + buf + "\r\n";
    }
    return "From: " + from + "\r\nTo: " + to + "\r\nSubject: " + subject + "\r\nMessage-ID: <" +
           std::to_string(id) + "@velumo.test>\r\n" + dateHeader +
           "MIME-Version: 1.0\r\nContent-Type: " + contentType + "\r\n" + extra + "\r\n" + body;
}

// The world of these tests: the keyring, the server with its users and the desktop account.
struct MailWorld {
    ImapServer server;
    std::unique_ptr<ImapMailStore> store;
    std::map<std::string, uint32_t> uids;  // by subject, for the special messages

    MailWorld() {
        // The keyring of the private session, unlocked with a test password.
        EXPECT_EQ(std::system("printf velumo | gnome-keyring-daemon --unlock --components=secrets "
                              ">/dev/null 2>&1"),
                  0);
        EXPECT_TRUE(server.certified);
        server.addUser("ana", "clave-ana");
        server.addUser("luis", "clave-luis");
        server.addUser("eva", "clave-eva");
        server.addUser("pos", "clave-pos");
        // ana: 40 messages, the first without a date (received, as the server says, in 1970,
        // and without a Date header); luis: 40, between ana's. Each received when it is dated.
        for (int k = 1; k <= 40; ++k) {
            const std::time_t anaDate = k == 1 ? 0 : kStart + k * 7200;
            server.deliver(
                "ana",
                message("=?utf-8?q?Ana_Mar=C3=ADa?= <jefa@example.com>", "ana@example.com",
                        "Ana " + std::to_string(k), "text/plain; charset=utf-8",
                        "Hola " + std::to_string(k), k, anaDate),
                anaDate, k % 3 == 0 ? "S" : "");
            const std::time_t luisDate = kStart + k * 7200 + 3600;
            server.deliver(
                "luis",
                message("luis@example.com", "luis@example.com", "Luis " + std::to_string(k),
                        "text/plain", "Texto", 100 + k, luisDate),
                luisDate, k % 5 == 0 ? "SF" : "S");
        }
        // eva: the hard cases.
        server.deliver(
            "eva",
            message("Pepe <pepe@example.com>", "eva@example.com, Otro <otro@example.com>",
                    "=?iso-8859-1?q?A=F1o_nuevo?=", "text/plain; charset=iso-8859-1",
                    "El a\xF1o que viene, se\xF1ora.\r\n", 201, kStart + 10),
            kStart + 10);
        server.deliver(
            "eva",
            message("html@example.com", "eva@example.com", "Solo HTML", "text/html; charset=utf-8",
                    "<html><head><style>p{color:red}</style><script>x()</script></head>"
                    "<body><p>Primera <b>línea</b></p><p>Segunda&nbsp;línea</p>"
                    "<a href='https://example.com/'>enlace</a></body></html>",
                    202, kStart + 20),
            kStart + 20);
        const std::string longBody(100000, 'a');
        server.deliver("eva",
                       message("largo@example.com", "eva@example.com", "Largo",
                               "text/plain; charset=utf-8", longBody, 203, kStart + 30),
                       kStart + 30);
        const std::string boundary = "frontera";
        const std::string attachment(3 << 20, 'Q');  // a big attachment that is never fetched
        server.deliver(
            "eva",
            message("mixto@example.com", "eva@example.com", "Con adjunto\x01 y control",
                    "multipart/mixed; boundary=" + boundary,
                    "--" + boundary +
                        "\r\nContent-Type: multipart/alternative; boundary=alt\r\n\r\n"
                        "--alt\r\nContent-Type: text/plain; charset=utf-8\r\n"
                        "Content-Transfer-Encoding: quoted-printable\r\n\r\nTexto =C3=BAnico\r\n"
                        "--alt\r\nContent-Type: text/html\r\n\r\n<p>HTML</p>\r\n--alt--\r\n--" +
                        boundary +
                        "\r\nContent-Type: application/octet-stream\r\n"
                        "Content-Disposition: attachment; filename=a.bin\r\n\r\n" +
                        attachment + "\r\n--" + boundary + "--\r\n",
                    204, kStart + 40, "From-Broken: yes\r\n"),
            kStart + 40);
        for (int k = 1; k <= 6; ++k)
            server.deliver(
                "pos",
                message("p@example.com", "pos@example.com", "Pos " + std::to_string(k),
                        "text/plain", "Cuerpo " + std::to_string(k), 300 + k, kStart + k),
                kStart + k);
        EXPECT_TRUE(server.start()) << server.log();

        // The desktop account, written before the registry starts, with its password in the
        // keyring entry the registry keeps.
        const fs::path sources = xdg::configHome() / "evolution" / "sources";
        fs::create_directories(sources);
        std::ofstream(sources / "velumo-test-identity.source")
            << "[Data Source]\nDisplayName=ana@example.com\nEnabled=true\n"
               "Parent=velumo-test-imap\n\n[Mail Identity]\nAddress=ana@example.com\nName=Ana\n";
        std::ofstream(sources / "velumo-test-imap.source")
            << "[Data Source]\nDisplayName=Trabajo \"Ana\" \\\\ casa\nEnabled=true\nParent=\n\n"
               "[Mail Account]\nBackendName=imapx\nIdentityUid=velumo-test-identity\n\n"
               "[Authentication]\nHost=127.0.0.1\nPort="
            << server.imapsPort
            << "\nUser=ana\nMethod=PLAIN\n\n[Security]\nMethod=ssl-on-alternate-port\n";
        GError* error = nullptr;
        ESourceRegistry* registry = e_source_registry_new_sync(nullptr, &error);
        EXPECT_TRUE(registry) << (error ? error->message : "");
        if (registry) {
            ESource* source = e_source_registry_ref_source(registry, "velumo-test-imap");
            EXPECT_TRUE(source);
            if (source) {
                EXPECT_TRUE(
                    e_source_store_password_sync(source, "clave-ana", TRUE, nullptr, &error))
                    << (error ? error->message : "");
                g_object_unref(source);
            }
            g_object_unref(registry);
        }
        if (error) g_error_free(error);
        store = std::make_unique<ImapMailStore>(
            ImapMailStore::Options{.ownAccountsFile = xdg::configHome() / "velumo" / "correo.json",
                                   .trustAnchors = server.ca(),
                                   .timeout = std::chrono::seconds(10)});
    }

    // Velumo's own accounts are these users, on the STARTTLS port.
    void ownAccounts(const std::vector<std::pair<std::string, std::string>>& users) {
        for (const auto& a : store->ownAccounts()) store->removeOwnAccount(a.id, {});
        for (const auto& [user, password] : users) {
            const bool down = user == "nadie";
            auto saved = store->saveOwnAccount({.name = "Cuenta " + user,
                                                .emails = {user + "@example.com"},
                                                .host = "127.0.0.1",
                                                .port = down ? closedPort : server.imapPort,
                                                .security = "starttls",
                                                .user = user},
                                               password, {});
            EXPECT_EQ(saved.error, "");
        }
    }
    static constexpr int closedPort = 1;  // nothing listens on port 1 of 127.0.0.1
};

class MailIntegrationTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { world_ = std::make_unique<MailWorld>(); }
    static void TearDownTestSuite() { world_.reset(); }
    MailWorld& world() { return *world_; }
    ImapMailStore& store() { return *world_->store; }

    // The first message of `user`'s inbox whose subject starts with `subject`.
    MailHeader find(size_t inbox, const std::string& subject) {
        const auto box = store().inboxes(60, {}).at(inbox);
        for (const auto& h : box.messages)
            if (h.subject.starts_with(subject)) return h;
        ADD_FAILURE() << "no message " << subject << " (" << box.error << ")";
        return {};
    }

    static std::unique_ptr<MailWorld> world_;
};
std::unique_ptr<MailWorld> MailIntegrationTest::world_;

TEST_F(MailIntegrationTest, TwoAccountsOfFortyGiveEightyNewestFirst) {
    world().ownAccounts({{"luis", "clave-luis"}});
    const auto inboxes = store().inboxes(Mail::clampCount(40), {});
    ASSERT_EQ(inboxes.size(), 2u);
    EXPECT_EQ(inboxes[0].error, "");
    EXPECT_EQ(inboxes[1].error, "");
    const bj::object value = Mail::listValue(inboxes, 40);
    const auto& list = value.at("list").as_array();
    ASSERT_EQ(list.size(), 80u);
    for (size_t k = 1; k < list.size(); ++k)
        EXPECT_GE(list[k - 1].at("date").as_double(), list[k].at("date").as_double());

    // The desktop account first, as the registry has it, then Velumo's own.
    const auto& accounts = value.at("accounts").as_array();
    ASSERT_EQ(accounts.size(), 2u);
    EXPECT_EQ(accounts[0].at("name"), "Trabajo \"Ana\" \\ casa");
    EXPECT_EQ(accounts[0].at("emails").as_array(), bj::array{"ana@example.com"});
    EXPECT_EQ(accounts[0].at("server"), "127.0.0.1");
    EXPECT_EQ(accounts[0].at("type"), "imap");
    EXPECT_EQ(accounts[1].at("name"), "Cuenta luis");

    // The newest is luis's last; the message without a date is last of all.
    EXPECT_EQ(list.front().at("subject"), "Luis 40");
    EXPECT_EQ(list.front().at("i").as_int64(), 40);
    EXPECT_EQ(list.front().at("read"), true);
    EXPECT_EQ(list.front().at("flag"), true);
    EXPECT_EQ(list.front().at("date").as_double(), (kStart + 40 * 7200 + 3600) * 1000.0);
    EXPECT_EQ(list.back().at("subject"), "Ana 1");
    EXPECT_EQ(list.back().at("date").as_double(), 0.0);
    EXPECT_EQ(list.back().at("i").as_int64(), 1);
    EXPECT_EQ(list.back().at("from"), "Ana María <jefa@example.com>");
    EXPECT_EQ(list.back().at("read"), false);
    EXPECT_EQ(list.back().at("acc"), "Trabajo \"Ana\" \\ casa");

    // Fewer asked: the newest of each inbox, positions counted from the start of the inbox.
    const auto few = store().inboxes(5, {});
    ASSERT_EQ(few[0].messages.size(), 5u);
    EXPECT_EQ(few[0].messages.front().position, 36);
    EXPECT_EQ(few[0].messages.back().subject, "Ana 40");
}

TEST_F(MailIntegrationTest, AnInboxWithFewerMessagesAndTheHardCases) {
    world().ownAccounts({{"eva", "clave-eva"}});
    const auto inboxes = store().inboxes(40, {});
    ASSERT_EQ(inboxes.size(), 2u);
    ASSERT_EQ(inboxes[1].messages.size(), 4u);
    EXPECT_EQ(inboxes[1].messages.front().position, 1);
    const auto& m = inboxes[1].messages;
    EXPECT_EQ(m[0].subject, "Año nuevo");  // RFC 2047 in Latin-1
    EXPECT_EQ(m[0].from, "Pepe <pepe@example.com>");
    EXPECT_FALSE(m[0].read);
    EXPECT_EQ(m[3].subject, "Con adjunto  y control");  // the control character is a space

    // "body": the text in UTF-8, every To address, the account; and the message is seen after.
    auto body = store().message({.account = "Cuenta eva", .position = 1, .uid = m[0].uid},
                                MailRequest::text, {});
    ASSERT_EQ(body.error, "");
    EXPECT_EQ(body.message.text, "El año que viene, señora.\r\n");
    EXPECT_EQ(body.message.to, (std::vector<std::string>{"eva@example.com", "otro@example.com"}));
    EXPECT_EQ(body.message.account, "Cuenta eva");
    EXPECT_TRUE(store().inboxes(40, {})[1].messages[0].read);

    // HTML only: its text, without the head, the style or the script.
    auto html = store().message({.account = "Cuenta eva", .uid = m[1].uid}, MailRequest::text, {});
    EXPECT_EQ(html.message.text, "Primera línea\n\nSegunda\u00a0línea\n\nenlace");

    // A long body comes whole from the store; the page gets 60000 characters of it.
    auto longOne =
        store().message({.account = "Cuenta eva", .uid = m[2].uid}, MailRequest::text, {});
    EXPECT_EQ(graphemes::count(longOne.message.text), 100000u);

    // Multipart with a 3 MB attachment: the plain alternative, decoded, without the attachment.
    auto mixed = store().message({.account = "Cuenta eva", .uid = m[3].uid}, MailRequest::text, {});
    EXPECT_EQ(mixed.message.text, "Texto único");

    // Without an account, the first account whose inbox holds that UID answers.
    auto any = store().message({.uid = m[1].uid}, MailRequest::replyFields, {});
    ASSERT_EQ(any.error, "");
    EXPECT_FALSE(any.message.account.empty());

    // Reply fields and the raw message.
    auto reply =
        store().message({.account = "Cuenta eva", .uid = m[0].uid}, MailRequest::replyFields, {});
    EXPECT_EQ(reply.message.fromAddress, "pepe@example.com");
    EXPECT_EQ(reply.message.subject, "Año nuevo");
    EXPECT_EQ(reply.message.messageId, "<201@velumo.test>");
    auto raw = store().message({.account = "Cuenta eva", .uid = m[0].uid}, MailRequest::raw, {});
    EXPECT_NE(raw.message.raw.find("Message-ID: <201@velumo.test>"), std::string::npos);

    // "read" sets the flag on the server, here in the desktop account.
    const MailHeader unread = find(0, "Ana 2");
    ASSERT_FALSE(unread.read);
    EXPECT_EQ(store()
                  .message({.account = "Trabajo \"Ana\" \\ casa", .position = 2, .uid = unread.uid},
                           MailRequest::markRead, {})
                  .error,
              "");
    EXPECT_TRUE(find(0, "Ana 2").read);

    // No such message.
    EXPECT_NE(store().message({.account = "Cuenta eva", .uid = 99999}, MailRequest::text, {}).error,
              "");
}

TEST_F(MailIntegrationTest, PositionsThatMovedStillFindTheMessageByUid) {
    world().ownAccounts({{"pos", "clave-pos"}});
    const auto before = store().inboxes(40, {})[1];
    ASSERT_EQ(before.messages.size(), 6u);
    const MailHeader last = before.messages.back();  // at position 6
    // The two oldest are removed by another client: the last one is at position 4 now.
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(world().server.maildir("pos") / "cur"))
        files.push_back(e.path());
    std::sort(files.begin(), files.end());
    fs::remove(files[0]);
    fs::remove(files[1]);
    auto found = store().message({.account = "Cuenta pos", .position = 6, .uid = last.uid},
                                 MailRequest::text, {});
    ASSERT_EQ(found.error, "");
    EXPECT_EQ(found.message.text, "Cuerpo 6");
    EXPECT_EQ(store().inboxes(40, {})[1].messages.size(), 4u);
}

TEST_F(MailIntegrationTest, FailuresKeepTheirCodesAndOneAccountDoesNotHideTheOther) {
    // Wrong password: "perm"; nothing listening: "closed"; the desktop account still answers.
    world().ownAccounts({{"luis", "mala"}, {"nadie", "x"}});
    const auto inboxes = store().inboxes(40, {});
    ASSERT_EQ(inboxes.size(), 3u);
    EXPECT_EQ(inboxes[0].error, "");
    EXPECT_EQ(inboxes[1].error, "perm");
    EXPECT_EQ(inboxes[2].error, "closed");
    const auto value = Mail::listValue(inboxes, 40);
    EXPECT_EQ(value.at("list").as_array().size(), 40u);
    EXPECT_EQ(value.at("accounts").as_array()[1].at("error"), "perm");
    EXPECT_EQ(store().message({.account = "Cuenta luis", .uid = 1}, MailRequest::text, {}).error,
              "perm");

    // A server that stops: "closed" for every account, one error for the request; kept
    // connections recover once it is back.
    world().ownAccounts({});
    ASSERT_EQ(store().inboxes(40, {}).at(0).error, "");
    world().server.stop();
    const auto down = store().inboxes(40, {});
    EXPECT_EQ(down.at(0).error, "closed");
    EXPECT_EQ(Mail::listValue(down, 40), (bj::object{{"error", "closed"}}));
    ASSERT_TRUE(world().server.start());
    EXPECT_EQ(store().inboxes(40, {}).at(0).error, "");
}

TEST_F(MailIntegrationTest, AnUntrustedServerIsClosed) {
    // The system's trust store does not know the test authority.
    ImapMailStore strict({.ownAccountsFile = xdg::configHome() / "velumo" / "correo.json"});
    world().ownAccounts({});
    EXPECT_EQ(strict.inboxes(40, {}).at(0).error, "closed");
}

TEST_F(MailIntegrationTest, ReplyAndOpenGoToTheDesktopMailClient) {
    world().ownAccounts({{"eva", "clave-eva"}});
    // A mail client that writes down what it is given.
    const fs::path record = xdg::cacheHome() / "handled.txt";
    const fs::path apps = xdg::dataHome() / "applications";
    fs::create_directories(apps);
    std::ofstream(apps / "velumo-test-mail.desktop")
        << "[Desktop Entry]\nType=Application\nName=Correo de prueba\n"
           "Exec=sh -c 'printf \"%%s\\\\n\" \"$1\" >> "
        << record.string() << "' sh %u\nMimeType=message/rfc822;x-scheme-handler/mailto;\n";
    std::ofstream(xdg::configHome() / "mimeapps.list")
        << "[Default Applications]\nmessage/rfc822=velumo-test-mail.desktop\n"
           "x-scheme-handler/mailto=velumo-test-mail.desktop\n";

    GlibExecutor executor;
    GioWorkspace workspace;
    std::vector<bj::object> pushes;
    PushChannel push(executor.main(), [](Page) -> WebView* { return nullptr; });
    Mail mail({.executor = executor,
               .store = store(),
               .workspace = workspace,
               .push = push,
               .cacheFolder = xdg::cacheHome() / "velumo" / "correo"});
    const MailHeader m = find(1, "Año");
    mail.mailMsg({.account = "Cuenta eva", .uid = m.uid}, "reply");
    mail.mailMsg({.account = "Cuenta eva", .uid = m.uid}, "open");
    auto lines = [&] {
        std::ifstream in(record);
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    };
    ASSERT_TRUE(runUntil([&] { return lines().size() >= 2; }, std::chrono::seconds(20)));
    const auto got = lines();
    const auto mailto = std::find_if(got.begin(), got.end(),
                                     [](const auto& l) { return l.starts_with("mailto:"); });
    ASSERT_NE(mailto, got.end());
    EXPECT_EQ(*mailto,
              "mailto:pepe@example.com?subject=Re%3A%20A%C3%B1o%20nuevo&In-Reply-To=%3C201%40"
              "velumo.test%3E");
    const auto eml =
        std::find_if(got.begin(), got.end(), [](const auto& l) { return l.ends_with(".eml"); });
    ASSERT_NE(eml, got.end());
    const fs::path file = eml->starts_with("file://") ? fs::path(eml->substr(7)) : fs::path(*eml);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    std::ifstream in(file);
    const std::string content{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NE(content.find("Message-ID: <201@velumo.test>"), std::string::npos);
}

// Servers that misbehave on purpose (tests/support/hostile_imap.py), beside the real one, which
// keeps answering for the desktop account.
class MailHostileServers : public MailIntegrationTest {
  protected:
    // One such server, and the connections it has taken so far.
    struct Hostile {
        Hostile(const std::string& mode, const fs::path& folder)
            : record(folder / ("conexiones-" + mode)),
              script(VELUMO_SOURCE_DIR "/tests/support/hostile_imap.py",
                     {mode, record.string(), (folder / "server.pem").string(),
                      (folder / "server.key").string()}),
              port(script.port) {}
        size_t connections() const {
            std::ifstream in(record);
            size_t n = 0;
            for (std::string line; std::getline(in, line);) ++n;
            return n;
        }
        const fs::path record;
        testing::ScriptServer script;
        const int port;
    };

    Hostile hostile(const std::string& mode) { return {mode, world().server.dir}; }
    void add(ImapMailStore& to, const std::string& name, int port, const std::string& security) {
        EXPECT_EQ(to.saveOwnAccount({.name = name,
                                     .host = "127.0.0.1",
                                     .port = port,
                                     .security = security,
                                     .user = "alguien"},
                                    std::string("clave"), {})
                      .error,
                  "");
    }
    std::unique_ptr<ImapMailStore> storeWith(std::chrono::seconds timeout) {
        return std::make_unique<ImapMailStore>(
            ImapMailStore::Options{.ownAccountsFile = xdg::configHome() / "velumo" / "correo.json",
                                   .trustAnchors = world().server.ca(),
                                   .timeout = timeout});
    }
    // The process's peak resident memory so far, in KiB.
    static long peakKiB() {
        std::ifstream in("/proc/self/status");
        for (std::string line; std::getline(in, line);)
            if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
        return -1;
    }
};

TEST_F(MailHostileServers, EndlessLinesAndHugeStringsCloseTheAccountInBoundedMemory) {
    world().ownAccounts({});
    // Before TLS starts (STARTTLS accounts), and after the sign-in (TLS from the first byte).
    Hostile greeting = hostile("greeting"), literal = hostile("literal"), login = hostile("login");
    ASSERT_TRUE(greeting.port && literal.port && login.port);
    add(store(), "Saludo sin fin", greeting.port, "starttls");
    add(store(), "Cadena enorme", literal.port, "starttls");
    add(store(), "Cadena enorme tras entrar", login.port, "tls");

    const long before = peakKiB();
    const auto inboxes = store().inboxes(40, {});
    const long after = peakKiB();
    ASSERT_EQ(inboxes.size(), 4u);
    EXPECT_EQ(inboxes[0].error, "");
    EXPECT_EQ(inboxes[0].messages.size(), 40u);
    for (size_t k = 1; k < 4; ++k) {
        EXPECT_EQ(inboxes[k].error, "closed") << inboxes[k].account.name;
        EXPECT_TRUE(inboxes[k].messages.empty());
    }
    EXPECT_LT(after - before, 200 * 1024) << "peak KiB " << before << " → " << after;
    EXPECT_GE(greeting.connections(), 1u);
    EXPECT_GE(literal.connections(), 1u);
    EXPECT_GE(login.connections(), 1u);
    // The list shows the accounts that answered, and the others with their error.
    const auto value = Mail::listValue(inboxes, 40);
    EXPECT_EQ(value.at("list").as_array().size(), 40u);
    EXPECT_EQ(value.at("accounts").as_array()[1].at("error"), "closed");
}

TEST_F(MailHostileServers, ASilentServerIsClosedOnceItsTimeIsUp) {
    world().ownAccounts({});
    Hostile silent = hostile("silent");
    auto quick = storeWith(std::chrono::seconds(1));
    add(*quick, "Muda", silent.port, "starttls");
    const auto inboxes = quick->inboxes(40, {});
    ASSERT_EQ(inboxes.size(), 2u);
    EXPECT_EQ(inboxes[0].error, "");
    EXPECT_EQ(inboxes[1].error, "closed");
}

// At quit the mail subsystem goes first, then the store, then the queues: none of them waits for
// a server that does not answer. The limits below only keep a failing test from hanging; the
// store would wait a minute for that server.
TEST_F(MailHostileServers, QuittingDoesNotWaitForASilentServer) {
    world().ownAccounts({});
    Hostile silent = hostile("silent");
    auto patient = storeWith(std::chrono::seconds(60));
    add(*patient, "Muda", silent.port, "starttls");
    {
        GlibExecutor executor;
        fakes::FakeWorkspace workspace;
        PushChannel push(executor.main(), [](Page) -> WebView* { return nullptr; });
        auto mail = std::make_unique<Mail>(Mail::Deps{.executor = executor,
                                                      .store = *patient,
                                                      .workspace = workspace,
                                                      .push = push,
                                                      .cacheFolder = xdg::cacheHome() / "correo"});
        mail->mailList(40);
        ASSERT_TRUE(runUntil([&] { return silent.connections() >= 1; }));
        mail.reset();
        // The mail queue is free again: what it ran gave up on the server.
        std::atomic<bool> free{false};
        executor.serial("velumo.mail").post([&] { free = true; });
        EXPECT_TRUE(runUntil([&] { return free.load(); }, std::chrono::seconds(10)));
    }

    // The store itself, destroyed while a call of its own waits for the server.
    std::vector<MailInbox> inboxes;
    std::thread asking([&] { inboxes = patient->inboxes(40, {}); });
    ASSERT_TRUE(runUntil([&] { return silent.connections() >= 2; }));
    auto gone = std::async(std::launch::async, [&] { patient.reset(); });
    EXPECT_EQ(gone.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    gone.get();
    asking.join();
    ASSERT_EQ(inboxes.size(), 2u);
    EXPECT_EQ(inboxes[1].error, "closed");
}

// The keyring of the session, locked: its unlock prompt appears on the test's display, where
// nobody answers it.
class MailLockedKeyring : public MailIntegrationTest {
  protected:
    static bool lock() {
        return std::system(
                   "gdbus call --session --dest org.freedesktop.secrets "
                   "--object-path /org/freedesktop/secrets --method "
                   "org.freedesktop.Secret.Service.Lock "
                   "\"['/org/freedesktop/secrets/collection/login']\" >/dev/null") == 0;
    }
    static bool promptShown() {
        return std::system("xdotool search --onlyvisible --name . >/dev/null 2>&1") == 0;
    }
    // Whether the keyring service still runs (the same one, not one started again since).
    static std::string keyringOwner() {
        std::string out;
        if (FILE* p = ::popen("gdbus call --session --dest org.freedesktop.DBus --object-path "
                              "/org/freedesktop/DBus --method "
                              "org.freedesktop.DBus.GetNameOwner org.freedesktop.secrets 2>&1",
                              "r")) {
            char buf[256];
            while (std::fgets(buf, sizeof buf, p)) out += buf;
            ::pclose(p);
        }
        return out;
    }
    std::unique_ptr<ImapMailStore> storeWith(std::chrono::milliseconds keyringTimeout) {
        return std::make_unique<ImapMailStore>(
            ImapMailStore::Options{.ownAccountsFile = xdg::configHome() / "velumo" / "correo.json",
                                   .trustAnchors = world().server.ca(),
                                   .keyringTimeout = keyringTimeout});
    }
};

TEST_F(MailLockedKeyring, ALockedKeyringGivesPermAndHoldsNothingUp) {
    world().ownAccounts({{"luis", "clave-luis"}});
    ASSERT_TRUE(lock());
    const std::string owner = keyringOwner();
    ASSERT_NE(owner.find(":1."), std::string::npos) << owner;

    // A store going away while a call of its own waits for the prompt does not wait for it.
    // (Stores that keep no connection yet, so that they need the passwords.)
    auto patient = storeWith(std::chrono::minutes(1));
    std::vector<MailInbox> waited;
    std::thread asking([&] { waited = patient->inboxes(40, {}); });
    ASSERT_TRUE(runUntil(promptShown));
    auto gone = std::async(std::launch::async, [&] { patient.reset(); });
    EXPECT_EQ(gone.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    gone.get();
    asking.join();
    ASSERT_EQ(waited.size(), 2u);
    EXPECT_EQ(waited[0].error, "perm");
    EXPECT_EQ(waited[1].error, "perm");

    // While the prompt waits, each account whose password the keyring does not give in time
    // is "perm", the desktop's and Velumo's own.
    auto quick = storeWith(std::chrono::seconds(2));
    const auto inboxes = quick->inboxes(40, {});
    ASSERT_EQ(inboxes.size(), 2u);
    EXPECT_EQ(inboxes[0].error, "perm");
    EXPECT_EQ(inboxes[1].error, "perm");
    // A password the keyring does not take: the account is not saved.
    const auto saved = quick->saveOwnAccount(
        {.name = "Nueva", .host = "127.0.0.1", .port = world().server.imapPort, .user = "eva"},
        std::string("clave-eva"), {});
    EXPECT_EQ(saved.error, "No se ha podido guardar la contraseña en el llavero");
    EXPECT_EQ(quick->ownAccounts().size(), 1u);

    // The prompt is still there for the person, and the keyring service was never stopped.
    EXPECT_TRUE(promptShown());
    EXPECT_EQ(keyringOwner(), owner);
}

// The page's Correo section with the real host, engine and server: the unified inbox, and a
// message read in the page.
class MailPage : public MailIntegrationTest {};

TEST_F(MailPage, AMessageIsReadInTheCorreoSection) {
    world().ownAccounts({{"eva", "clave-eva"}});
    GlibExecutor executor;
    testing::AppPage ui(executor, [&](Platform& p) { p.mail = store(); });
    auto evaluate = [&](const std::string& script) { return ui.evaluate(script); };
    auto text = [&](const char* id) { return ui.text(id); };
    ASSERT_TRUE(ui.waitReady());
    evaluate("document.querySelector('[data-view=correo]').click(), 'ok'");
    ASSERT_TRUE(runUntil([&] { return text("mail-list").find("Año nuevo") != std::string::npos; }))
        << text("mail-list") << " | " << text("mail-status");
    // Both accounts, newest first: ana's newest is newer than all of eva's.
    EXPECT_EQ(evaluate("String(document.querySelectorAll('#mail-list .mail-item').length)"), "44");
    EXPECT_NE(
        evaluate("document.querySelector('#mail-list .mail-item').textContent").find("Ana 40"),
        std::string::npos);
    evaluate(
        "[...document.querySelectorAll('#mail-list .mail-item')].find(li => "
        "li.textContent.includes('Año nuevo')).click(), 'ok'");
    ASSERT_TRUE(runUntil([&] {
        return text("mail-body").find("El año que viene") != std::string::npos;
    })) << text("mail-body")
        << " | " << text("toasts");
    EXPECT_NE(text("mail-meta").find("otro@example.com"), std::string::npos);
    // The message is seen on the server now.
    EXPECT_TRUE(find(1, "Año").read);
}

}  // namespace
}  // namespace velumo
