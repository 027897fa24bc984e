/*
 * Checks how mail data becomes what the page sees, on two levels. The first tests call static
 * functions of Mail with hand-built inboxes, messages and settings, and compare the resulting
 * JSON, URI or error sentence. The tests on the fixture run a whole Mail against a fake store,
 * workspace and executor: an op or a direct call queues work, pushes() lets it run and hands over
 * what reached the page, and the fakes keep a record of what they were asked. So the fakes'
 * records are read only after pushes(), and answers must be set before it.
 */
#include "mail/Mail.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <optional>

#include "core/Graphemes.h"
#include "tests/support/FileModes.h"
#include "tests/support/OpFixture.h"
#include "tests/support/TempHome.h"

namespace velumo {
namespace {

namespace bj = boost::json;

// Messages at consecutive positions from `first`.
MailInbox inbox(const std::string& name, int64_t first, std::vector<MailHeader> messages,
                std::string error = "") {
    // Overwrites any position the headers came with: first = 61 and three headers give 61, 62 and
    // 63. With no messages `first` goes unused, which is why the failing inboxes below can pass 0.
    for (auto& m : messages) m.position = first++;
    return {.account = {.name = name,
                        .emails = {name + "@example.com"},
                        .server = "imap." + name,
                        .type = "imap"},
            .error = std::move(error),
            .messages = std::move(messages)};
}

// Leaves the position to inbox() and the read and flag marks at their defaults, which listValue
// shows as read true and flag false.
MailHeader header(uint32_t uid, double date, const std::string& subject = "") {
    return {.uid = uid, .subject = subject, .from = "x@example.com", .date = date};
}

// The count arrives signed and leaves as size_t, so the clamp has to come before the conversion:
// -7 turned unsigned first would be huge and end at 60 instead of 5.
TEST(MailList, CountIsClampedToFiveToSixty) {
    for (auto [n, asked] : std::initializer_list<std::pair<int64_t, size_t>>{
             {3, 5}, {5, 5}, {40, 40}, {60, 60}, {100, 60}, {-7, 5}})
        EXPECT_EQ(Mail::clampCount(n), asked) << n;
}

TEST(MailList, NewestFirstAcrossAccountsStableAndCutToTwiceTheCount) {
    // Equal dates keep account order, then inbox order; positions count from `first`.
    const bj::object v = Mail::listValue(
        {inbox("a", 61, {header(7, 100, "a61"), header(8, 300, "a62"), header(9, 0, "a63")}),
         inbox("b", 1, {header(1, 300, "b1"), header(2, 200, "b2")})},
        5);
    // The dates are 300 (a62), 300 (b1), 200 (b2), 100 (a61) and 0 (a63). The tie at 300 goes to
    // account a because it was passed first. Five records are under the limit of 2 * 5, so none is
    // cut here.
    std::vector<std::string> order;
    for (const auto& r : v.at("list").as_array()) order.emplace_back(r.at("subject").as_string());
    EXPECT_EQ(order, (std::vector<std::string>{"a62", "b1", "b2", "a61", "a63"}));
    const auto& first = v.at("list").as_array()[0].as_object();
    // Position 62 is the second header counted from 61, while id is its uid, 8. The date has to be
    // written 300.0, since Boost.JSON holds a double and an integer to be unequal even when the
    // number is the same.
    EXPECT_EQ(first, (bj::object{{"i", 62},
                                 {"id", 8},
                                 {"subject", "a62"},
                                 {"from", "x@example.com"},
                                 {"date", 300.0},
                                 {"read", true},
                                 {"flag", false},
                                 {"acc", "a"}}));
    // The whole object is compared, so an account that answered must not carry an error key
    // either.
    EXPECT_EQ(v.at("accounts").as_array()[1], (bj::object{{"name", "b"},
                                                          {"emails", bj::array{"b@example.com"}},
                                                          {"server", "imap.b"},
                                                          {"type", "imap"},
                                                          {"on", true}}));

    // Three accounts of 40 with count 40: 80 records.
    std::vector<MailInbox> three;
    // k * 3 + a gives 120 distinct dates, 0 to 119, spread evenly over the accounts, so no tie
    // plays a part in the cut to 2 * 40.
    for (int a = 0; a < 3; ++a) {
        std::vector<MailHeader> h;
        for (int k = 0; k < 40; ++k) h.push_back(header(uint32_t(k + 1), k * 3 + a));
        three.push_back(inbox("c" + std::to_string(a), 1, h));
    }
    EXPECT_EQ(Mail::listValue(three, 40).at("list").as_array().size(), 80u);
}

// One account that answers is enough for a normal list; the failure is then told on its own
// account entry.
TEST(MailList, AFailingAccountIsMarkedAndOnlyNoAnswerAtAllIsAnError) {
    const auto some =
        Mail::listValue({inbox("a", 1, {header(1, 5)}), inbox("b", 0, {}, "closed")}, 40);
    EXPECT_EQ(some.at("list").as_array().size(), 1u);
    EXPECT_EQ(some.at("accounts").as_array()[1].at("error"), "closed");
    EXPECT_FALSE(some.at("accounts").as_array()[0].as_object().contains("error"));
    // When every account fails, the result is an error alone, without list or accounts, and the
    // first account's error is the one given.
    EXPECT_EQ(Mail::listValue({inbox("a", 0, {}, "perm"), inbox("b", 0, {}, "closed")}, 40),
              (bj::object{{"error", "perm"}}));
    // Having no accounts is not a failure: both arrays are there, empty.
    EXPECT_EQ(Mail::listValue({}, 40),
              (bj::object{{"list", bj::array{}}, {"accounts", bj::array{}}}));
}

TEST(MailList, LongSubjectsAndSendersAreCutAndUidsStayUnsigned) {
    std::string subject;
    // 1000 characters on screen, but 2000 code points and 3000 bytes, so a cut that counted either
    // of those would give another length.
    for (int k = 0; k < 1000; ++k) subject += "e\xCC\x81";  // é as two code points
    MailHeader m = header(3000000000u, 5, subject);
    m.from = std::string(250, 'a') + " <a@example.com>";
    const auto v = Mail::listValue({inbox("a", 1, {m, header(7, 4, "Corto")})}, 40);
    const auto& list = v.at("list").as_array();
    const std::string shown(list[0].at("subject").as_string());
    // 300 characters of the subject plus the ellipsis. The next check makes sure that the cut did
    // not part the last e from its accent.
    EXPECT_EQ(graphemes::count(shown), 301u);
    EXPECT_TRUE(shown.ends_with("e\xCC\x81…"));
    // A sender is cut at 200 characters, so here the address after the 250 letters is lost from
    // view.
    EXPECT_EQ(list[0].at("from").as_string(), std::string(200, 'a') + "…");
    // 3000000000 is past the largest signed 32-bit number, 2147483647, and would turn negative if
    // it went through one. as_int64() also throws if the JSON number is held as unsigned.
    EXPECT_EQ(list[0].at("id").as_int64(), 3000000000);
    EXPECT_EQ(list[1].at("subject"), "Corto");
    EXPECT_EQ(list[1].at("from"), "x@example.com");
}

TEST(MailReply, MailtoWithSubjectAndInReplyTo) {
    // The cases show that "Re: " is not added twice, that In-Reply-To is left out without a
    // message id, and that text is escaped byte by byte as UTF-8: "¿" becomes %C2%BF. The @ of the
    // address stays as it is, but the one inside the message id becomes %40.
    struct Case {
        MailMessage m;
        const char* uri;
    } cases[] = {
        {{.fromAddress = "ana@example.com", .subject = "Cena", .messageId = "<a1@x>"},
         "mailto:ana@example.com?subject=Re%3A%20Cena&In-Reply-To=%3Ca1%40x%3E"},
        {{.fromAddress = "ana@example.com", .subject = "Re: Cena"},
         "mailto:ana@example.com?subject=Re%3A%20Cena"},
        {{.fromAddress = "a+b@example.com", .subject = "¿Vienes? & más"},
         "mailto:a%2Bb@example.com?subject=Re%3A%20%C2%BFVienes%3F%20%26%20m%C3%A1s"},
    };
    for (const auto& c : cases) EXPECT_EQ(Mail::replyURI(c.m), c.uri);
}

TEST(MailAccounts, SettingsAreCheckedWithSpanishSentences) {
    auto error = [](bj::object o) { return Mail::parseSettings(o).error; };
    const bj::object good{{"name", "Casa"}, {"host", "imap.example.com"}, {"user", "ana"}};
    EXPECT_EQ(error(good), "");
    EXPECT_EQ(Mail::parseSettings(good).settings.port, 993);
    // Works on a copy of `good`, so each check below has a single field changed and its sentence
    // can only come from that field.
    auto with = [&](const char* key, bj::value v) {
        bj::object o = good;
        o[key] = v;
        return o;
    };
    // The default port follows the security: 993 when none is named, as above, and 143 for
    // starttls.
    EXPECT_EQ(Mail::parseSettings(with("security", "starttls")).settings.port, 143);
    // A name made only of blanks counts as missing.
    EXPECT_EQ(error(with("name", " ")), "Falta el nombre de la cuenta");
    EXPECT_EQ(error(with("host", "")), "Falta el servidor o no es válido");
    EXPECT_EQ(error(with("host", "a b")), "Falta el servidor o no es válido");
    // Ports end at 65535.
    EXPECT_EQ(error(with("port", 70000)), "El puerto no es válido");
    EXPECT_EQ(error(with("security", "none")), "La seguridad no es válida");
    EXPECT_EQ(error(with("user", "")), "Falta el usuario");
}

// `home` is declared before `mail` because the cache folder is taken from it while `mail` is
// built, and so that the folder outlives the Mail using it. The ops are registered in the
// constructor body, once both exist; without that, post() would not reach this Mail.
class MailTest : public testing::OpFixture {
  protected:
    MailTest() { mail.registerOps(dispatcher); }
    testing::TempHome home;
    Mail mail{{.executor = fake.executor,
               .store = fake.mail,
               .workspace = fake.workspace,
               .push = channel,
               .cacheFolder = home.path() / "cache"}};
};

TEST_F(MailTest, TheOpReadsItsFieldsWithTheirDefaults) {
    post({{"op", "mailList"}});
    post({{"op", "mailList"}, {"n", 3}});
    post({{"op", "mailList"}, {"n", "100"}});
    EXPECT_EQ(pushes().size(), 3u);
    // No n gives 40, 3 is raised to 5, and "100" is a string, not a number, so it gives the
    // default instead of being converted and clamped to 60.
    EXPECT_EQ(fake.mail.asked, (std::vector<size_t>{40, 5, 40}));

    post({{"op", "mailMsg"}, {"id", 9}});
    // Called for its effect alone: the request is still queued until this lets it reach the store.
    pushes();
    ASSERT_EQ(fake.mail.requests.size(), 1u);
    const auto& [target, request] = fake.mail.requests[0];
    EXPECT_EQ(target.position, 1);
    EXPECT_EQ(target.uid, 9);
    EXPECT_EQ(target.account, "");
    EXPECT_EQ(request, MailRequest::text);
}

TEST_F(MailTest, BodyIsCutToSixtyThousandCharactersWithRecipientsAndAccount) {
    std::string text;
    for (int k = 0; k < 100000; ++k) text += k % 2 ? "e\xCC\x81" : "a";  // é as two code points
    fake.mail.answer = {.message = {.text = text, .to = {"a@x.es", "b@x.es"}}};
    // An action that Mail does not know is treated as a request for the text.
    mail.mailMsg({.account = "Casa \"Ana\" \\", .position = 3, .uid = 7}, "cualquiera");
    const auto p = pushes();
    ASSERT_EQ(p.size(), 1u);
    const auto& m = p[0].at("mailMsg").as_object();
    // The id sent back is the uid, 7, not the position, 3.
    EXPECT_EQ(m.at("id"), 7);
    // Exactly the limit, out of 100000 characters: unlike a cut subject, a cut body gets no
    // ellipsis on top.
    EXPECT_EQ(graphemes::count(m.at("body").as_string()), 60000u);
    EXPECT_EQ(m.at("to"), "a@x.es, b@x.es");
    EXPECT_EQ(m.at("acc"), "Casa \"Ana\" \\");  // the request's when the store names none
    EXPECT_EQ(fake.mail.requests[0].second, MailRequest::text);
}

// Links come with the body as [from, to, url] in the page's characters (UTF-16 units), only to
// web pages and addresses, only where the cut body still shows them.
TEST_F(MailTest, TheLinksOfATextComeWithItInThePagesCharacters) {
    const std::string text =
        "\xF0\x9F\x98\x80 Ver la web, el blog, nada, aquí y " + std::string(70000, 'z') + " fin";
    // The store's link ranges are byte offsets, as find() gives them: "la web" starts at byte 9,
    // after a four-byte emoji, but at 7 in UTF-16 units. "aquí" is five bytes long for the same
    // reason, and four units.
    auto at = [&](const std::string& s) { return text.find(s); };
    // Two of the five must vanish: the javascript link for its scheme, and "fin" because it stands
    // after 70000 letters, past the cut at 60000. The web address in capitals is kept, with its
    // scheme in lower case and its ñ escaped.
    fake.mail.answer = {
        .message = {.text = text,
                    .links = {{at("la web"), at("la web") + 6, "https://example.com/a"},
                              {at("el blog"), at("el blog") + 7, "HTTP://example.org/ñ"},
                              {at("nada"), at("nada") + 4, "javascript:alert(1)"},
                              {at("aquí"), at("aquí") + 5, "mailto:hola@example.com"},
                              {at("fin"), at("fin") + 3, "https://example.com/lejos"}}}};
    mail.mailMsg({.uid = 3000000000}, "body");
    const auto p = pushes();
    ASSERT_EQ(p.size(), 1u);
    const auto& m = p[0].at("mailMsg").as_object();
    EXPECT_EQ(m.at("id").as_int64(), 3000000000);
    // The emoji counts two; "í" one.
    EXPECT_EQ(m.at("links"), (bj::array{bj::array{7, 13, "https://example.com/a"},
                                        bj::array{15, 22, "http://example.org/%C3%B1"},
                                        bj::array{30, 34, "mailto:hola@example.com"}}));

    // Without links, none are pushed.
    fake.mail.answer = {.message = {.text = "Hola"}};
    mail.mailMsg({.uid = 4}, "body");
    EXPECT_FALSE(pushes().at(0).at("mailMsg").as_object().contains("links"));
}

TEST_F(MailTest, ErrorsAndActionsWithoutAnswer) {
    fake.mail.answer = {.error = "closed"};
    mail.mailMsg({.uid = 4}, "read");
    EXPECT_EQ(pushes(), (std::vector<bj::object>{{{"mailMsg", {{"id", 4}, {"error", "closed"}}}}}));

    // The same action, now with success: marking as read has nothing to tell the page, so only a
    // failure is pushed.
    fake.mail.answer = {};
    mail.mailMsg({.uid = 4}, "read");
    EXPECT_TRUE(pushes().empty());
    EXPECT_EQ(fake.mail.requests.back().second, MailRequest::markRead);
}

TEST_F(MailTest, OpenHandsAPrivateCopyToTheMailClientAndReplyAMailto) {
    fake.mail.answer = {.message = {.raw = "Subject: Hola\r\n\r\nCuerpo",
                                    .fromAddress = "ana@example.com",
                                    .subject = "Hola"}};
    // Both requests get the same answer and run in the order they were made, so openedWith[0]
    // belongs to "open" and openedWith[1] to "reply".
    mail.mailMsg({.uid = 5}, "open");
    mail.mailMsg({.uid = 5}, "reply");
    EXPECT_TRUE(pushes().empty());
    ASSERT_EQ(fake.workspace.openedWith.size(), 2u);
    const auto& [fileURI, type] = fake.workspace.openedWith[0];
    EXPECT_EQ(type, "message/rfc822");
    ASSERT_TRUE(fileURI.starts_with("file://"));
    const std::filesystem::path file = fileURI.substr(7);
    EXPECT_EQ(file.extension(), ".eml");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The message is private mail, so neither the file nor its folder may be open to other users.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(testing::modeOf(file.parent_path()), 0700);
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "Subject: Hola\r\n\r\nCuerpo");
    EXPECT_EQ(fake.workspace.openedWith[1],
              (std::pair<std::string, std::string>{"mailto:ana@example.com?subject=Re%3A%20Hola",
                                                   "x-scheme-handler/mailto"}));

    // No mail client at all.
    fake.workspace.handlers = false;
    mail.mailMsg({.uid = 5}, "reply");
    EXPECT_EQ(pushes(),
              (std::vector<bj::object>{
                  {{"mailMsg", {{"id", 5}, {"error", "No hay ninguna aplicación de correo"}}}}}));
}

TEST_F(MailTest, OwnAccountsAreSavedWithTheirPasswordInTheStoreOnly) {
    fake.mail.desktop = {
        {.name = "Trabajo", .host = "imap.x", .user = "ana", .manager = "Evolution"}};
    post({{"op", "mailAccountSave"},
          {"account", {{"name", "Casa"}, {"host", "imap.casa.es"}, {"user", "yo"}}},
          {"password", "secreto"}});
    auto p = pushes();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(fake.mail.passwords["id1"], "secreto");
    // Searches the whole push as text, so the password is found whatever field it might slip into.
    const std::string shown = bj::serialize(p[0]);
    EXPECT_EQ(shown.find("secreto"), std::string::npos);
    const auto& accounts = p[0].at("mailAccounts").as_object();
    EXPECT_EQ(accounts.at("desktop").as_array()[0].at("manager"), "Evolution");
    EXPECT_EQ(accounts.at("own").as_array()[0].at("host"), "imap.casa.es");
    EXPECT_FALSE(accounts.contains("error"));

    // The user is missing too, but the server is checked first and only one sentence is given. The
    // push still has the account lists, and the store keeps its single account.
    post({{"op", "mailAccountSave"}, {"account", {{"name", "Sin servidor"}}}});
    EXPECT_EQ(pushes().at(0).at("mailAccounts").at("error"), "Falta el servidor o no es válido");
    EXPECT_EQ(fake.mail.own.size(), 1u);

    post({{"op", "mailAccountRemove"}, {"id", "id1"}});
    EXPECT_TRUE(pushes().at(0).at("mailAccounts").at("own").as_array().empty());
}

TEST_F(MailTest, TheStoreIsAskedOnTheMailQueueAndTheAnswerComesBackOnTheMainThread) {
    fake.mail.boxes = {inbox("a", 1, {header(1, 5)})};
    mail.mailList(40);
    // Has to come before ranOn() is read, since the steps run only in this call.
    EXPECT_EQ(pushes().size(), 1u);
    // The store's work, then the answer, then the push to the page.
    EXPECT_EQ(fake.executor.ranOn(), (std::vector<std::string>{"velumo.mail", "main", "main"}));
}

// Every op that reaches the store: what Mail had under way when it went is cancelled, the store
// sees its request cancelled, and no answer reaches the page.
TEST_F(MailTest, GoingAwayCancelsWhatTheStoreWasAskedAndDropsTheAnswers) {
    const std::vector<std::pair<const char*, std::function<void(Mail&)>>> ops = {
        {"mailList", [](Mail& m) { m.mailList(40); }},
        {"mailMsg", [](Mail& m) { m.mailMsg({.uid = 3}, "body"); }},
        {"open", [](Mail& m) { m.mailMsg({.uid = 3}, "open"); }},
        {"saveAccount",
         [](Mail& m) {
             m.saveAccount({{"name", "Casa"}, {"host", "imap.casa.es"}, {"user", "yo"}},
                           std::string("secreto"));
         }},
        {"removeAccount", [](Mail& m) { m.removeAccount("id1"); }},
    };
    // The fixture's own Mail lives until the test ends, so each case builds one it can destroy at
    // a chosen moment. It shares the fakes and the channel, so a late answer would still show up
    // in pushes().
    auto makeMail = [&] {
        return std::make_unique<Mail>(Mail::Deps{.executor = fake.executor,
                                                 .store = fake.mail,
                                                 .workspace = fake.workspace,
                                                 .push = channel,
                                                 .cacheFolder = home.path() / "cache"});
    };
    for (const auto& [name, op] : ops) {
        // Gone while the store works: its request is cancelled then.
        auto other = makeMail();
        // Optional, so that a store that was never called (no value) fails the checks below
        // instead of passing for "not cancelled".
        std::optional<bool> cancelledBefore, cancelledAfter;
        // Runs inside the store's call and destroys the Mail that made it. The request must
        // therefore stay valid without its Mail, and the same request has to turn from not
        // cancelled to cancelled.
        fake.mail.during = [&](const Request& r) {
            cancelledBefore = r.cancelled();
            other.reset();
            cancelledAfter = r.cancelled();
        };
        op(*other);
        EXPECT_TRUE(pushes().empty()) << name;
        EXPECT_EQ(cancelledBefore, false) << name;
        EXPECT_EQ(cancelledAfter, true) << name;
        // Matters for "open": no mail client may be started once Mail is gone.
        EXPECT_TRUE(fake.workspace.openedWith.empty()) << name;

        // Gone before the mail queue got to it: the store is not asked at all.
        fake.mail.during = [&](const Request&) { ADD_FAILURE() << name << " reached the store"; };
        other = makeMail();
        op(*other);
        // Falls between the queuing of the op and pushes(), which would run it; the queued work
        // must notice that its Mail is gone.
        other.reset();
        EXPECT_TRUE(pushes().empty()) << name;
        // The hook refers to variables of this round of the loop, so it must not outlive them.
        fake.mail.during = nullptr;
    }
}

}  // namespace
}  // namespace velumo
