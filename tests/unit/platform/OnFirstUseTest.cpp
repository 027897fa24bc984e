// Services made from a module on their first call.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/linux/base/OnFirstUse.h"
#include "platform/linux/base/SharedModule.h"
#include "tests/fakes/FakeDesktop.h"
#include "tests/fakes/ManualExecutor.h"

namespace velumo {
namespace {

TEST(CalendarStoreOnFirstUse, IsMadeInTheBackgroundAtTheFirstCallNotByWatching) {
    fakes::ManualExecutor ex;
    int made = 0;
    // Borrowed: the calendar owns the store, and the test keeps this pointer to fire onChange as
    // the store would.
    fakes::FakeCalendarStore* store = nullptr;
    CalendarStoreOnFirstUse calendar(ex, [&]() -> std::unique_ptr<CalendarStore> {
        EXPECT_FALSE(ex.onMainQueue());
        ++made;
        auto s = std::make_unique<fakes::FakeCalendarStore>(ex.main());
        store = s.get();
        return s;
    });
    int changes = 0;
    // Watching alone must not make the store. The returned handle is dropped, and the watch still
    // stands.
    calendar.watch([&] { ++changes; });
    ex.runUntilIdle();
    EXPECT_EQ(made, 0);

    // Calls made while it is being made run after, in order, and the watcher comes first.
    std::vector<std::string> answers;
    calendar.read({}, {}, [&](AgendaRead r) { answers.push_back(r.eventsGranted ? "read" : "-"); });
    calendar.completeReminder("r1", [&](WriteResult) { answers.push_back("completed"); });
    EXPECT_TRUE(answers.empty());
    ex.runUntilIdle();
    EXPECT_EQ(made, 1);
    EXPECT_EQ(answers, (std::vector<std::string>{"read", "completed"}));
    // Shows that the watch registered before the store existed was handed over to it once it was
    // made.
    ASSERT_TRUE(store && store->onChange);
    store->onChange();
    ex.runUntilIdle();
    EXPECT_EQ(changes, 1);

    // Made: calls go straight through, a new watcher too.
    calendar.watch([&] { changes += 10; });
    calendar.removeEvent(EventRef{"u", "cal", ""}, Occurrences::all, [&](WriteResult r) {
        answers.push_back(r == WriteResult::saved ? "removed" : "-");
    });
    ex.runUntilIdle();
    EXPECT_EQ(answers.back(), "removed");
    store->onChange();
    ex.runUntilIdle();
    // The 1 from before plus 10: the second watcher took the place of the first. Had both run,
    // this would be 12.
    EXPECT_EQ(changes, 11);
    EXPECT_EQ(made, 1);
}

TEST(CalendarStoreOnFirstUse, ACancelledRequestGetsNoAnswerWhileTheStoreIsMadeOrAfter) {
    fakes::ManualExecutor ex;
    fakes::FakeCalendarStore* store = nullptr;
    CalendarStoreOnFirstUse calendar(ex, [&]() -> std::unique_ptr<CalendarStore> {
        auto s = std::make_unique<fakes::FakeCalendarStore>(ex.main());
        store = s.get();
        return s;
    });
    std::vector<std::string> answers;
    calendar.watch([&] { answers.push_back("change"); }).cancel();
    // Cancelled before the store exists, this read must stay silent without holding up the next
    // one, which still gets the store made.
    calendar.read({}, {}, [&](AgendaRead) { answers.push_back("cancelled"); }).cancel();
    calendar.read({}, {}, [&](AgendaRead) { answers.push_back("read"); });
    ex.runUntilIdle();
    ASSERT_NE(store, nullptr);
    EXPECT_FALSE(store->onChange);  // a watch cancelled before is not handed over
    // The store now exists, so this covers the other path: the call has gone straight to it, and
    // its answer has to be dropped on the way back.
    calendar.read({}, {}, [&](AgendaRead) { answers.push_back("made, cancelled"); }).cancel();
    // An owner keeps only a weak hold on its requests: the store's answer keeps this one.
    InFlight inFlight;
    inFlight.add(calendar.read({}, {}, [&](AgendaRead) { answers.push_back("owner gone"); }));
    inFlight.cancelAll();
    ex.runUntilIdle();
    EXPECT_EQ(answers, std::vector<std::string>{"read"});
}

TEST(OnFirstUse, AServiceThatCannotBeMadeAnswersAsUnavailable) {
    fakes::ManualExecutor ex;
    // A factory that returns null stands for a module that could not be loaded. Callers still need
    // an answer, since silence would leave them waiting.
    CalendarStoreOnFirstUse calendar(ex, [] { return nullptr; });
    ContactsStoreOnFirstUse contacts(ex, [] { return nullptr; });
    MailStoreOnFirstUse mail([] { return nullptr; });
    HttpClientOnFirstUse http(ex, [] { return nullptr; });
    TextExtractionOnFirstUse text([] { return nullptr; });

    // Optionals tell no answer at all apart from an answer that reports failure; the ASSERT_TRUE
    // below must pass before they are dereferenced.
    std::optional<AgendaRead> read;
    std::optional<WriteResult> added;
    std::optional<ContactsResult> contactsResult;
    std::optional<HttpResponse> response;
    calendar.watch([] {});
    calendar.read({}, {}, [&](AgendaRead r) { read = r; });
    calendar.addEvent(NewEvent{}, nullptr, [&](WriteResult r, std::string) { added = r; });
    contacts.readAll([&](ContactsResult r, std::vector<ContactInfo>) { contactsResult = r; });
    HttpRequest request;
    request.url = "https://example.invalid/";
    http.get(request, [&](HttpResponse r) { response = r; });
    ex.runUntilIdle();

    ASSERT_TRUE(read && added && contactsResult && response);
    EXPECT_FALSE(read->eventsGranted || read->remindersGranted);
    EXPECT_EQ(*added, WriteResult::noAccess);
    EXPECT_EQ(*contactsResult, ContactsResult::failed);
    EXPECT_TRUE(response->failed);
    // Mail and text extraction take no executor and return their result directly, so the failure
    // has to be in the returned value instead of a callback.
    EXPECT_TRUE(mail.inboxes(10, {}).empty());
    EXPECT_FALSE(mail.message({}, MailRequest::text, {}).error.empty());
    EXPECT_FALSE(mail.saveOwnAccount({}, std::nullopt, {}).error.empty());
    EXPECT_EQ(text.pdfText("/no/such.pdf"), "");
}

TEST(LanguageModelOnFirstUse, WithoutItsModuleItAnswersOnTheMainQueueOrNotAtAll) {
    fakes::ManualExecutor ex;
    // It is given just the main queue, where its answers must arrive, in the order they were asked
    // for and with the cancelled one left out.
    LanguageModelOnFirstUse model(ex.main(), [] { return nullptr; });
    std::vector<std::string> answers;
    model.availability([&](ModelAvailability a) {
        answers.push_back(a == ModelAvailability::unsupported ? "unsupported" : "-");
    });
    model.respond("i", "p", nullptr,
                  [&](std::optional<std::string> a) { answers.push_back(a ? *a : "none"); });
    model.respond("i", "p", nullptr, [&](std::optional<std::string>) { answers.push_back("late"); })
        .cancel();
    EXPECT_TRUE(answers.empty());  // not while the caller is still in its call
    ex.runUntilIdle();
    EXPECT_EQ(answers, (std::vector<std::string>{"unsupported", "none"}));
}

// Eight threads may reach get() before the value exists. The factory must run once and the others
// must see its finished result: 8 times 7 is 56.
TEST(MadeOnFirstUse, ThreadsCallingAtOnceMakeItOnce) {
    std::atomic<int> made{0};
    MadeOnFirstUse<int> value([&] {
        ++made;
        return std::make_unique<int>(7);
    });
    std::vector<std::thread> threads;
    std::atomic<int> sum{0};
    for (int i = 0; i < 8; ++i) threads.emplace_back([&] { sum += *value.get(); });
    // The threads use value and sum by reference, so they are joined before the totals are read
    // and before those locals go away.
    for (auto& t : threads) t.join();
    EXPECT_EQ(made, 1);
    EXPECT_EQ(sum, 56);
}

TEST(SharedModule, AMissingFileOrEntryIsAnErrorNotACrash) {
    SharedModule missing("/no/such/libvelumo-x.so");
    EXPECT_FALSE(missing.loaded());
    EXPECT_NE(missing.error().find("libvelumo-x.so"), std::string::npos);
    // Asking a module that did not load for an entry is allowed and gives null, so callers can
    // check the entry alone.
    EXPECT_EQ(missing.entry<int>("anything"), nullptr);

    // The C library is a module sure to be found on a glibc system, which lets the lookup be
    // tested apart from the loading.
    SharedModule libc("libc.so.6");
    ASSERT_TRUE(libc.loaded()) << libc.error();
    EXPECT_EQ(libc.entry<int>("velumo_no_such_entry"), nullptr);
    EXPECT_NE(libc.error().find("velumo_no_such_entry"), std::string::npos);
    // environ is a variable of the C library; only its address is checked, and finding it shows
    // that an earlier failed lookup does not spoil the module.
    EXPECT_NE(libc.entry<int>("environ"), nullptr);
}

}  // namespace
}  // namespace velumo
