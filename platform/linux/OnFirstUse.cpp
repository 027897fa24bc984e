/*
 * Forwards calls to services that are made only when first asked for, and answers in their place
 * when none could be made. Text extraction, mail, HTTP and the language model take the pointer
 * from get() and call through it; calendar and contacts hand use() a closure that receives the
 * pointer. In both styles the pointer may be null, and each method then gives its own failure
 * answer, so a caller waiting on a callback still gets one. The calendar also holds back a change
 * watcher until some other call needs the service.
 */
#include "platform/linux/OnFirstUse.h"

namespace velumo {

// A null service gives an empty string, so the caller sees the same result as for a file without
// text.
std::string TextExtractionOnFirstUse::pdfText(const std::filesystem::path& file) {
    auto* s = service_.get();
    return s ? s->pdfText(file) : std::string();
}

std::string TextExtractionOnFirstUse::imageText(const std::filesystem::path& file) {
    auto* s = service_.get();
    return s ? s->imageText(file) : std::string();
}

// Every calendar call passes through here, so a watcher kept by watch() is handed over ahead of
// the first real call. The exchange empties watcher_ at once, so later calls don't register it
// again.
void CalendarStoreOnFirstUse::use(std::function<void(CalendarStore*)> call) {
    if (watcher_)
        service_.use([changed = std::exchange(watcher_, nullptr)](CalendarStore* s) {
            // With no service there is nothing to watch, and the kept watcher is dropped without
            // being called.
            if (s) s->watch(changed);
        });
    service_.use(std::move(call));
}

void CalendarStoreOnFirstUse::read(WallTime from, WallTime to,
                                   std::function<void(AgendaRead)> done) {
    // The arguments are captured by value because the closure may outlive this call. Returning the
    // service's call keeps done from being answered a second time below.
    use([from, to, done = std::move(done)](CalendarStore* s) {
        if (s) return s->read(from, to, done);
        done({});  // neither side granted
    });
}

void CalendarStoreOnFirstUse::addEvent(
    NewEvent event,
    std::function<std::optional<std::string>(const std::vector<CalendarInfo>&)> choose,
    std::function<void(WriteResult, std::string uid)> done) {
    // The closure isn't mutable, so its captures are const inside it and event, choose and done
    // are passed on without being moved from. Without a service, choose is never asked and the uid
    // comes back empty.
    use([event = std::move(event), choose = std::move(choose),
         done = std::move(done)](CalendarStore* s) {
        if (s) return s->addEvent(event, choose, done);
        done(WriteResult::noAccess, {});
    });
}

void CalendarStoreOnFirstUse::completeReminder(const std::string& id,
                                               std::function<void(WriteResult)> done) {
    use([id, done = std::move(done)](CalendarStore* s) {
        if (s) return s->completeReminder(id, done);
        done(WriteResult::noAccess);
    });
}

void CalendarStoreOnFirstUse::modifyEvent(const EventRef& event, Occurrences which,
                                          NewEvent changed, std::function<void(WriteResult)> done) {
    // event arrives by reference but is captured as a copy, so the caller's object need not live
    // until the service is there.
    use([event, which, changed = std::move(changed), done = std::move(done)](CalendarStore* s) {
        if (s) return s->modifyEvent(event, which, changed, done);
        done(WriteResult::noAccess);
    });
}

void CalendarStoreOnFirstUse::removeEvent(const EventRef& event, Occurrences which,
                                          std::function<void(WriteResult)> done) {
    use([event, which, done = std::move(done)](CalendarStore* s) {
        if (s) return s->removeEvent(event, which, done);
        done(WriteResult::noAccess);
    });
}

void CalendarStoreOnFirstUse::watch(std::function<void()> changed) {
    // Watching alone doesn't load the calendar: the callback waits in watcher_ until use() runs
    // for another reason. A second watch() before then replaces the first callback.
    if (!service_.requested()) {
        watcher_ = std::move(changed);
        return;
    }
    use([changed = std::move(changed)](CalendarStore* s) {
        if (s) s->watch(changed);
    });
}

void ContactsStoreOnFirstUse::readAll(
    std::function<void(ContactsResult, std::vector<ContactInfo>)> done) {
    // Goes straight to service_.use(), as contacts have no watcher to hand over first.
    service_.use([done = std::move(done)](ContactsStore* s) {
        if (s) return s->readAll(done);
        done(ContactsResult::failed, {});
    });
}

namespace {
// The error text for mail calls whose result can carry one; the listing calls return an empty list
// instead.
constexpr char kNoMail[] = "No se ha podido cargar el correo de Velumo.";
}

std::vector<MailInbox> MailStoreOnFirstUse::inboxes(size_t count, const Request& request) {
    auto* s = service_.get();
    return s ? s->inboxes(count, request) : std::vector<MailInbox>();
}

MailAnswer MailStoreOnFirstUse::message(const MailTarget& target, MailRequest what,
                                        const Request& request) {
    auto* s = service_.get();
    return s ? s->message(target, what, request) : MailAnswer{.error = kNoMail};
}

std::vector<DesktopMailAccount> MailStoreOnFirstUse::desktopAccounts() {
    auto* s = service_.get();
    return s ? s->desktopAccounts() : std::vector<DesktopMailAccount>();
}

std::vector<MailAccountSettings> MailStoreOnFirstUse::ownAccounts() {
    auto* s = service_.get();
    return s ? s->ownAccounts() : std::vector<MailAccountSettings>();
}

MailStore::Saved MailStoreOnFirstUse::saveOwnAccount(MailAccountSettings account,
                                                     const std::optional<std::string>& password,
                                                     const Request& request) {
    auto* s = service_.get();
    return s ? s->saveOwnAccount(std::move(account), password, request) : Saved{.error = kNoMail};
}

std::string MailStoreOnFirstUse::removeOwnAccount(const std::string& id, const Request& request) {
    auto* s = service_.get();
    // The result is an error text here, so kNoMail becomes the returned string itself.
    return s ? s->removeOwnAccount(id, request) : kNoMail;
}

Request HttpClientOnFirstUse::get(const HttpRequest& request,
                                  std::function<void(HttpResponse)> done) {
    // done is moved only on the branch that returns, so it is still whole for the failure answer
    // below.
    if (auto* s = service_.get()) return s->get(request, std::move(done));
    Request handle = Request::start();
    HttpResponse failed;
    failed.failed = true;
    // The failure takes the same route as a real answer, bound to the handle that the caller gets
    // back, instead of calling done directly from here.
    answerOnMain(executor_.main(), handle, std::move(done))(std::move(failed));
    return handle;
}

Request LanguageModelOnFirstUse::availability(std::function<void(ModelAvailability)> done) {
    if (auto* s = service_.get()) return s->availability(std::move(done));
    Request request = Request::start();
    answerOnMain(main_, request, std::move(done))(ModelAvailability::unsupported);
    return request;
}

Request LanguageModelOnFirstUse::respond(const std::string& instructions, const std::string& prompt,
                                         std::function<void(const std::string& soFar)> partial,
                                         std::function<void(std::optional<std::string>)> done) {
    // Both callbacks are moved only when the service exists. Otherwise partial is never called and
    // done gets nullopt, with no text before it.
    if (auto* s = service_.get())
        return s->respond(instructions, prompt, std::move(partial), std::move(done));
    Request request = Request::start();
    answerOnMain(main_, request, std::move(done))(std::nullopt);
    return request;
}

}  // namespace velumo
