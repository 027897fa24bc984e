/*
 * Feeds made-up contacts to Contacts and checks the text of what it pushes to the page. Two tests
 * call its static helpers directly. The others run through a fixture in which contacts() reads the
 * fake store, queues its answer on the fake executor, and PushChannel turns it into one script on
 * the fake web view. Nothing reaches the page until push() has run the executor.
 */
#include "agenda/Contacts.h"

#include <gtest/gtest.h>

#include "core/Json.h"
#include "tests/fakes/FakePlatform.h"
#include "tests/support/Pushes.h"

namespace velumo {
namespace {

namespace bj = boost::json;

TEST(ContactRecords, Birthdays) {
    // A vCard date without a year gets 0000, and so does one with the placeholder year 1604. Days
    // are checked against the year: 29 February is refused in 1990, which was no leap year, but
    // accepted when no year is given.
    const std::pair<const char*, const char*> cases[] = {
        {"1985-05-17", "1985-05-17"},
        {"19850517", "1985-05-17"},
        {"--0517", "0000-05-17"},
        {"--05-17", "0000-05-17"},
        {"1604-05-17", "0000-05-17"},
        {"1990-02-29", ""},
        {"--0229", "0000-02-29"},
        {"2024-13-01", ""},
        {"", ""},
        {"mayo", ""},
        {"1985-05-17T00:00:00Z", "1985-05-17"},
    };
    for (const auto& [vcard, page] : cases) EXPECT_EQ(Contacts::birthday(vcard), page) << vcard;
}

TEST(ContactRecords, OneLineAddresses) {
    using A = ContactInfo::Address;
    EXPECT_EQ(Contacts::oneLineAddress(A{"Calle Mayor 1", "28013", "Madrid", "España"}),
              "Calle Mayor 1, 28013 Madrid, España");
    // An empty part takes its separator with it, so no double space or stray comma is left.
    EXPECT_EQ(Contacts::oneLineAddress(A{"Calle Mayor 1", "", "Madrid", "España"}),
              "Calle Mayor 1, Madrid, España");
    EXPECT_EQ(Contacts::oneLineAddress(A{"", "", "", "México"}), "México");
    EXPECT_EQ(Contacts::oneLineAddress(A{"", "", "", ""}), "");
}

class ContactsTest : public ::testing::Test {
  protected:
    bj::object push() {
        fake.executor.runUntilIdle();
        // Exactly one script is expected, so a test that calls push() twice must clear
        // page.scripts in between.
        EXPECT_EQ(page.scripts.size(), 1u);
        const auto& s = page.scripts.back();
        return testing::pushed(s);
    }
    fakes::FakePlatform fake;
    fakes::FakeWebView page{{}};
    PushChannel channel{fake.executor.main(), [this](Page) -> WebView* { return &page; }};
    Contacts contacts{{.push = channel, .store = fake.contacts}};
};

TEST_F(ContactsTest, SortedByGivenNameInTheUsersLanguage) {
    ::setenv("LANG", "es_ES.UTF-8", 1);
    auto person = [](const char* id, const char* first) {
        ContactInfo c;
        c.id = id;
        c.first = first;
        return c;
    };
    // Sorting by bytes would give 456231, with the accented names after Zoe. The locale's order
    // puts Álvaro right after Alba, and ana before Ana.
    fake.contacts.all = {person("1", "Óscar"), person("2", "ana"), person("3", "Álvaro"),
                         person("4", "Alba"),  person("5", "Ana"), person("6", "Zoe")};
    fake.contacts.all[1].addresses = {{"Rúa Nova 2", "15001", "A Coruña", "España"},
                                      {"Otra", "", "", ""}};
    contacts.contacts();
    const auto list = push().at("contacts").as_array();
    std::string ids;
    for (const auto& c : list) ids += std::string(c.at("id").as_string());
    EXPECT_EQ(ids, "432516");
    EXPECT_EQ(list[2].at("addr"), "Rúa Nova 2, 15001 A Coruña, España");  // only the first address
    EXPECT_EQ(list[2].at("addrs"), (bj::array{"Rúa Nova 2, 15001 A Coruña, España", "Otra"}));
    EXPECT_EQ(list[0].at("phones"), bj::array{});
    EXPECT_EQ(list[0].at("birthday"), "");
    ::unsetenv("LANG");
}

TEST_F(ContactsTest, RefusedAndFailedReadsHaveTheirTexts) {
    fake.contacts.result = ContactsResult::refused;
    contacts.contacts();
    EXPECT_EQ(push(), (bj::object{{"contactsError",
                                   "No puedo leer tus contactos: el servicio de contactos del "
                                   "escritorio (Evolution Data Server) no responde."}}));
    page.scripts.clear();
    fake.contacts.result = ContactsResult::failed;
    contacts.contacts();
    EXPECT_EQ(push(), (bj::object{{"contactsError", "No se han podido leer los contactos."}}));
}

TEST_F(ContactsTest, AnAnswerAfterTheContactsAreGoneIsDropped) {
    fake.contacts.all = {ContactInfo{.id = "1", .first = "Ana"}};
    auto gone = std::make_unique<Contacts>(Contacts::Deps{.push = channel, .store = fake.contacts});
    gone->contacts();
    // The contacts are destroyed after the read was asked for but before the executor delivers its
    // answer.
    gone.reset();
    fake.executor.runUntilIdle();
    EXPECT_TRUE(page.scripts.empty());
}

}  // namespace
}  // namespace velumo
