// Mail against a real Dovecot on 127.0.0.1 with TLS from a test authority, passwords in a real
// keyring (gnome-keyring in the private session), a desktop account in Evolution Data Server's
// registry and Velumo accounts in correo.json.

#include <gtest/gtest.h>
#include <libedataserver/libedataserver.h>

#include <atomic>
#include <fstream>
#include <future>
#include <memory>
#include <numeric>
#include <optional>
#include <thread>

#include "core/Graphemes.h"
#include "core/XdgDirs.h"
#include "mail/Mail.h"
#include "platform/linux/desktop/GioWorkspace.h"
#include "platform/linux/mail/ImapMailStore.h"
#include "tests/fakes/FakePlatform.h"
#include "tests/integration/AppPage.h"
#include "tests/support/FileModes.h"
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

constexpr uint32_t kHighUid = 3000000000u;  // above 2^31

// Header values as sent (raw bytes, encoded words, broken dates), what the list shows of them,
// and the date it gives: the one received, else the Date header; 0 when neither is known (a
// server's 1970, received 0 here, counts as none).
struct HeaderCase {
    std::string subject, from;
    std::optional<std::string> date;  // the Date header; none without one
    std::time_t received;
    std::string shownSubject, shownFrom;
    double shownDate;
};
const std::vector<HeaderCase>& headerCases() {
    static const std::vector<HeaderCase> cases = {
        // Raw UTF-8 (RFC 6532).
        {"Reuni\xC3\xB3n del a\xC3\xB1o", "Jos\xC3\xA9 P\xC3\xA9rez <jose@example.com>",
         "Mon, 1 Dec 2025 10:00:00 +0100", kStart + 100, "Reunión del año",
         "José Pérez <jose@example.com>", (kStart + 100) * 1000.0},
        // Windows-1252 bytes, which are not UTF-8.
        {"Caf\xE9 por 3 \x80 \x93ya\x94", "Mart\xEDn <martin@example.com>", std::nullopt,
         kStart + 200, "Café por 3 € “ya”", "Martín <martin@example.com>", (kStart + 200) * 1000.0},
        // Encoded words: Latin-1 in Q, UTF-8 in B, one character split between two words, a
        // raw UTF-8 word beside an encoded one.
        {"=?iso-8859-1?q?Mu=F1oz?= =?UTF-8?B?wr9RdcOpIHRhbD8=?=",
         "=?utf-8?q?Se=C3?= =?utf-8?q?=B1or_Pe=C3=B1a?= <pena@example.com>",
         "Mon, 1 Dec 2025 10:00:00 +0100", kStart + 300, "Muñoz¿Qué tal?",
         "Señor Peña <pena@example.com>", (kStart + 300) * 1000.0},
        {"Re: =?utf-8?q?caf=C3=A9?= y m\xC3\xA1s", "ana@example.com", std::nullopt, kStart + 400,
         "Re: café y más", "ana@example.com", (kStart + 400) * 1000.0},
        // An empty Date, a broken one and none: the date received.
        {"Fecha vacía", "a@example.com", "", kStart + 500, "Fecha vacía", "a@example.com",
         (kStart + 500) * 1000.0},
        {"Fecha rota", "a@example.com", "mañana por la tarde", kStart + 600, "Fecha rota",
         "a@example.com", (kStart + 600) * 1000.0},
        {"Sin fecha", "a@example.com", std::nullopt, kStart + 700, "Sin fecha", "a@example.com",
         (kStart + 700) * 1000.0},
        // Nothing received: the Date header, else unknown (never 1970).
        {"Solo la cabecera", "a@example.com", "Tue, 2 Dec 2025 10:00:00 +0100", 0,
         "Solo la cabecera", "a@example.com", 1764666000 * 1000.0},
        {"Cabecera obsoleta", "a@example.com", "2 Dec 25 09:00 GMT", 0, "Cabecera obsoleta",
         "a@example.com", 1764666000 * 1000.0},
        {"Nada vacío", "a@example.com", "", 0, "Nada vacío", "a@example.com", 0},
        {"Nada roto", "a@example.com", "Mon, 32 Foo 2025 25:61:00", 0, "Nada roto", "a@example.com",
         0},
        {"Nada", "a@example.com", std::nullopt, 0, "Nada", "a@example.com", 0},
        // A huge subject comes whole from the store; the list cuts it.
        {std::string(100000, 'x'), "a@example.com", std::nullopt, kStart + 800,
         std::string(100000, 'x'), "a@example.com", (kStart + 800) * 1000.0},
    };
    return cases;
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
        for (const char* user : {"cabeceras", "orden", "alto", "web", "nuevo"})
            server.addUser(user, std::string("clave-") + user);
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
        // cabeceras: one message per case of the table below, in its order.
        for (const auto& c : headerCases())
            server.deliver("cabeceras",
                           "From: " + c.from + "\r\nTo: cabeceras@example.com\r\nSubject: " +
                               c.subject + "\r\n" + (c.date ? "Date: " + *c.date + "\r\n" : "") +
                               "MIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nTexto\r\n",
                           c.received);
        // orden: imported first, so that the ten received last hold the lowest positions.
        for (int k = 1; k <= 30; ++k) {
            const bool recent = k <= 10;
            const std::time_t received = recent ? kStart + 100000 + k : kStart + k;
            server.deliver("orden",
                           message("o@example.com", "orden@example.com",
                                   (recent ? "Reciente " : "Antiguo ") + std::to_string(k),
                                   "text/plain", "Cuerpo", 400 + k, received),
                           received, recent && k != 3 ? "" : "S");
        }
        // web: an HTML message with links, unread, and a plain one, read.
        server.deliver(
            "web",
            message("web@example.com", "web@example.com", "Con enlaces", "text/html; charset=utf-8",
                    "<p>Visita <a href='https://example.com/ruta?x=1'>la web</a>, "
                    "<a href=\"http://example.org/blog\">el blog</a> o "
                    "<a href='mailto:hola@example.com'>escríbenos</a>. "
                    "<a href='javascript:alert(1)'>Nada</a> y <a href='/relativa'>tampoco</a>. "
                    "&lt;b&gt;no es marca&lt;/b&gt; <img src=x onerror=alert(1)></p>",
                    501, kStart + 50),
            kStart + 50);
        server.deliver("web",
                       message("leido@example.com", "web@example.com", "Ya leído",
                               "text/plain; charset=utf-8", "Hola", 502, kStart + 60),
                       kStart + 60, "S");
        for (int k = 1; k <= 3; ++k)
            server.deliver(
                "nuevo",
                message("n@example.com", "nuevo@example.com", "Nuevo " + std::to_string(k),
                        "text/plain", "Cuerpo", 700 + k, kStart + k),
                kStart + k);
        EXPECT_TRUE(server.start()) << server.log();
        // alto: UIDs from 3000000000 on, set before its first message arrives.
        EXPECT_TRUE(server.setNextUid("alto", kHighUid)) << server.log();
        server.deliver("alto",
                       message("alto@example.com", "alto@example.com", "UID alto", "text/plain",
                               "Cuerpo alto", 601, kStart + 70),
                       kStart + 70);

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
                                   // only a hang counts as down, however busy the machine
                                   .timeout = testing::kPatience});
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
    // Velumo's own accounts are the person's alone.
    EXPECT_EQ(testing::modeOf(xdg::configHome() / "velumo"), 0700);
    EXPECT_EQ(testing::modeOf(xdg::configHome() / "velumo" / "correo.json"), 0600);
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

// Each case of the table: the subject, the sender and the date the list gives.
TEST_F(MailIntegrationTest, HeaderValuesAndDatesAsThePersonReadsThem) {
    world().ownAccounts({{"cabeceras", "clave-cabeceras"}});
    const auto inboxes = store().inboxes(60, {});
    ASSERT_EQ(inboxes.size(), 2u);
    ASSERT_EQ(inboxes[1].error, "");
    const auto& cases = headerCases();
    ASSERT_EQ(inboxes[1].messages.size(), cases.size());
    for (const MailHeader& m : inboxes[1].messages) {
        ASSERT_GE(m.position, 1);
        ASSERT_LE(size_t(m.position), cases.size());
        const HeaderCase& c = cases[size_t(m.position) - 1];
        EXPECT_EQ(m.subject, c.shownSubject) << m.position;
        EXPECT_EQ(m.from, c.shownFrom) << m.position;
        EXPECT_EQ(m.date, c.shownDate) << m.position << " " << c.shownSubject.substr(0, 40);
    }
    // Oldest first by the date received: those the server gives none for first, by position.
    std::vector<int64_t> order;
    for (const MailHeader& m : inboxes[1].messages) order.push_back(m.position);
    std::vector<int64_t> expected(cases.size());
    std::iota(expected.begin(), expected.end(), 1);
    std::stable_sort(expected.begin(), expected.end(), [&](int64_t a, int64_t b) {
        return cases[size_t(a - 1)].received < cases[size_t(b - 1)].received;
    });
    EXPECT_EQ(order, expected);

    // The list cuts the huge subject to 300 characters and "…", and the undated go last.
    const auto value = Mail::listValue(inboxes, 60);
    const auto& list = value.at("list").as_array();
    const auto huge = std::find_if(list.begin(), list.end(), [](const bj::value& r) {
        return r.at("subject").as_string().starts_with("xxx");
    });
    ASSERT_NE(huge, list.end());
    EXPECT_EQ(huge->at("subject").as_string(), std::string(300, 'x') + "…");
    size_t undated = 0;
    for (const auto& r : list)
        if (r.at("acc") == "Cuenta cabeceras" && r.at("date").as_double() == 0) ++undated;
    EXPECT_EQ(undated, 3u);
}

// Imported messages hold the last positions; the ten received last hold the first ones.
TEST_F(MailIntegrationTest, TheMessagesReceivedLastShowWhateverTheirPositions) {
    world().ownAccounts({{"orden", "clave-orden"}});
    const auto box = store().inboxes(10, {}).at(1);
    ASSERT_EQ(box.error, "");
    ASSERT_EQ(box.messages.size(), 10u);
    for (int k = 1; k <= 10; ++k) {
        const MailHeader& m = box.messages[size_t(k - 1)];
        EXPECT_EQ(m.subject, "Reciente " + std::to_string(k));
        EXPECT_EQ(m.position, k);
        EXPECT_EQ(m.date, (kStart + 100000 + k) * 1000.0);
        EXPECT_EQ(m.read, k == 3);
    }
    // And they open at those positions.
    const auto body =
        store().message({.account = "Cuenta orden", .position = 10, .uid = box.messages.back().uid},
                        MailRequest::text, {});
    EXPECT_EQ(body.error, "");
    EXPECT_EQ(body.message.text, "Cuerpo");
}

// On a kept connection the list follows what arrives and what goes, an imported message
// included, without a message being opened in between.
TEST_F(MailIntegrationTest, AKeptConnectionSeesWhatArrivesAndWhatGoes) {
    world().ownAccounts({{"nuevo", "clave-nuevo"}});
    auto subjects = [&] {
        const auto inboxes = store().inboxes(2, {});
        std::vector<std::string> out;
        for (const auto& m : inboxes.at(1).messages) out.push_back(m.subject);
        return out;
    };
    using List = std::vector<std::string>;
    EXPECT_EQ(subjects(), (List{"Nuevo 2", "Nuevo 3"}));
    EXPECT_EQ(subjects(), (List{"Nuevo 2", "Nuevo 3"}));
    const fs::path fourth =
        world().server.deliver("nuevo",
                               message("n@example.com", "nuevo@example.com", "Nuevo 4",
                                       "text/plain", "Cuerpo", 704, kStart + 10),
                               kStart + 10);
    EXPECT_EQ(subjects(), (List{"Nuevo 3", "Nuevo 4"}));
    world().server.deliver("nuevo",
                           message("n@example.com", "nuevo@example.com", "Importado", "text/plain",
                                   "Cuerpo", 705, kStart - 100),
                           kStart - 100);
    EXPECT_EQ(subjects(), (List{"Nuevo 3", "Nuevo 4"}));
    fs::remove(fourth);
    EXPECT_EQ(subjects(), (List{"Nuevo 2", "Nuevo 3"}));
}

// A UID above 2^31 is listed as it is, and its message opens by it.
TEST_F(MailIntegrationTest, AUidAboveTwoToTheThirtyOneOpens) {
    world().ownAccounts({{"alto", "clave-alto"}});
    const auto inboxes = store().inboxes(40, {});
    ASSERT_EQ(inboxes.at(1).messages.size(), 1u);
    EXPECT_EQ(inboxes[1].messages[0].uid, kHighUid);
    const auto value = Mail::listValue(inboxes, 40);
    const auto& list = value.at("list").as_array();
    const auto high = std::find_if(
        list.begin(), list.end(), [](const bj::value& r) { return r.at("subject") == "UID alto"; });
    ASSERT_NE(high, list.end());
    EXPECT_EQ(high->at("id").as_int64(), int64_t(kHighUid));

    // The page sends that id back: it opens, and it is marked read.
    const int64_t id = high->at("id").as_int64();
    const auto body = store().message({.account = "Cuenta alto", .uid = id}, MailRequest::text, {});
    ASSERT_EQ(body.error, "");
    EXPECT_EQ(body.message.text, "Cuerpo alto");
    EXPECT_TRUE(store().inboxes(40, {}).at(1).messages.at(0).read);
    EXPECT_EQ(store()
                  .message({.account = "Cuenta alto", .uid = id}, MailRequest::replyFields, {})
                  .message.subject,
              "UID alto");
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
    ASSERT_TRUE(runUntil([&] { return lines().size() >= 2; }));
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
    // One such server, and the connections it has taken so far (its own record: servers of
    // one mode in several tests are told apart).
    struct Hostile {
        Hostile(const std::string& mode, const fs::path& folder)
            : record(folder / ("conexiones-" + mode + "-" + std::to_string(++made))),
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
        static inline int made = 0;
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

// A server that never answers has the list's own limit, however long the store waits for an
// answer otherwise: the list comes with the account that answered and the other one "closed".
TEST_F(MailHostileServers, ASilentServerBesideAGoodOneIsClosedWithinTheListsLimit) {
    world().ownAccounts({});
    Hostile silent = hostile("silent");
    auto store = std::make_unique<ImapMailStore>(
        ImapMailStore::Options{.ownAccountsFile = xdg::configHome() / "velumo" / "correo.json",
                               .trustAnchors = world().server.ca(),
                               .timeout = std::chrono::seconds(120),
                               .listTimeout = std::chrono::seconds(1)});
    add(*store, "Muda", silent.port, "starttls");
    const auto inboxes = store->inboxes(40, {});
    ASSERT_EQ(inboxes.size(), 2u);
    EXPECT_EQ(inboxes[0].error, "");
    EXPECT_EQ(inboxes[0].messages.size(), 40u);
    EXPECT_EQ(inboxes[1].error, "closed");
    const auto value = Mail::listValue(inboxes, 40);
    EXPECT_EQ(value.at("list").as_array().size(), 40u);
    EXPECT_FALSE(value.at("accounts").as_array()[0].as_object().contains("error"));
    EXPECT_EQ(value.at("accounts").as_array()[1].at("error"), "closed");
    EXPECT_GE(silent.connections(), 1u);
}

// A server's refusal, before TLS and after the sign-in: its words, without the protocol's.
TEST_F(MailHostileServers, ARefusalShowsTheServersWordsInASpanishSentence) {
    world().ownAccounts({});
    Hostile early = hostile("refuse"), late = hostile("refuse-select");
    ASSERT_TRUE(early.port && late.port);
    add(store(), "Rechaza STARTTLS", early.port, "starttls");
    add(store(), "Rechaza el buzón", late.port, "tls");
    const auto inboxes = store().inboxes(40, {});
    ASSERT_EQ(inboxes.size(), 3u);
    EXPECT_EQ(inboxes[0].error, "");
    EXPECT_EQ(inboxes[1].error, "El servidor ha respondido: not today");
    EXPECT_EQ(inboxes[2].error, "El servidor ha respondido: not today");
    EXPECT_EQ(
        store().message({.account = "Rechaza el buzón", .uid = 1}, MailRequest::text, {}).error,
        "El servidor ha respondido: not today");
}

// A server without SORT: the highest positions, as before.
TEST_F(MailHostileServers, WithoutSortTheHighestPositionsAreTheNewest) {
    world().ownAccounts({});
    Hostile plain = hostile("nosort");
    ASSERT_TRUE(plain.port);
    add(store(), "Sin SORT", plain.port, "tls");
    const auto inboxes = store().inboxes(2, {});
    ASSERT_EQ(inboxes.size(), 2u);
    ASSERT_EQ(inboxes[1].error, "");
    ASSERT_EQ(inboxes[1].messages.size(), 2u);
    EXPECT_EQ(inboxes[1].messages[0].subject, "Mensaje 2");
    EXPECT_EQ(inboxes[1].messages[0].position, 2);
    EXPECT_EQ(inboxes[1].messages[0].uid, 12u);
    EXPECT_EQ(inboxes[1].messages[1].subject, "Mensaje 3");
    EXPECT_EQ(inboxes[1].messages[1].from, "Ana <ana@example.com>");
    EXPECT_FALSE(inboxes[1].messages[1].read);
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

// A message read already offers no "Marcar como leído"; one that is not offers it until its
// text has come. The links of an HTML message are links that open outside, and nothing else of
// it is markup.
TEST_F(MailPage, TheReaderShowsTheReadStateAndKeepsOnlyLinks) {
    world().ownAccounts({{"web", "clave-web"}});
    GlibExecutor executor;
    fakes::FakeWorkspace workspace;
    testing::AppPage ui(executor, [&](Platform& p) {
        p.mail = store();
        p.workspace = workspace;
    });
    auto evaluate = [&](const std::string& script) { return ui.evaluate(script); };
    ASSERT_TRUE(ui.waitReady());
    evaluate("document.querySelector('[data-view=correo]').click(), 'ok'");
    ASSERT_TRUE(runUntil([&] {
        return ui.text("mail-list").find("Con enlaces") != std::string::npos;
    })) << ui.text("mail-list")
        << " | " << ui.text("mail-status");
    auto open = [&](const std::string& subject) {
        return evaluate(
            "(() => { [...document.querySelectorAll('#mail-list .mail-item')].find(li => "
            "li.textContent.includes('" +
            subject +
            "')).click(); return String(document.getElementById('mail-read').hidden); })()");
    };

    EXPECT_EQ(open("Ya leído"), "true");
    EXPECT_EQ(open("Con enlaces"), "false");
    ASSERT_TRUE(runUntil([&] { return ui.text("mail-body").find("Visita") != std::string::npos; }))
        << ui.text("mail-body");
    EXPECT_EQ(evaluate("String(document.getElementById('mail-read').hidden)"), "true");
    EXPECT_EQ(evaluate("String([...document.querySelectorAll('#mail-list .mail-item.unread')]"
                       ".filter(li => li.textContent.includes('Con enlaces')).length)"),
              "0");

    EXPECT_EQ(evaluate("[...document.querySelectorAll('#mail-body a')].map(a => a.textContent + "
                       "'=' + a.getAttribute('href')).join('|')"),
              "la web=https://example.com/ruta?x=1|el blog=http://example.org/blog|"
              "escríbenos=mailto:hola@example.com");
    EXPECT_EQ(evaluate("String(document.querySelectorAll('#mail-body *').length)"), "3");
    EXPECT_NE(ui.text("mail-body").find("Nada y tampoco. <b>no es marca</b>"), std::string::npos)
        << ui.text("mail-body");

    // Each link through the page's rule: an http address opens as https.
    evaluate("document.querySelectorAll('#mail-body a').forEach(a => a.click()), 'ok'");
    ASSERT_TRUE(runUntil([&] { return workspace.opened.size() >= 3; }));
    EXPECT_EQ(workspace.opened,
              (std::vector<std::string>{"https://example.com/ruta?x=1", "https://example.org/blog",
                                        "mailto:hola@example.com"}));
}

}  // namespace
}  // namespace velumo
