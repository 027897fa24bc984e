/*
 * Stands in front of services that are built on first use and forwards calls to them. Text, mail,
 * HTTP and language model calls go through a blocking get(), so the first one builds the service
 * on its own thread. Calendar and contacts calls go through whenMade(), which returns a request at
 * once and reaches the service when the background queue has built it. A service that could not be
 * made stays null, and later calls then get the same substitute answer as the first.
 */
#include "platform/linux/base/OnFirstUse.h"

namespace velumo {

std::string TextExtractionOnFirstUse::pdfText(const std::filesystem::path& file) {
    auto* s = service_.get();
    return s ? s->pdfText(file) : std::string();
}

std::string TextExtractionOnFirstUse::imageText(const std::filesystem::path& file) {
    auto* s = service_.get();
    return s ? s->imageText(file) : std::string();
}

namespace {

// `done`, holding on to `request`: while the service still has the answer to give, the caller
// (who holds only a weak reference, in its InFlight) can still cancel it.
template <class... Args>
std::function<void(Args...)> holding(const Request& request, std::function<void(Args...)> done) {
    // `request` is captured only to keep it alive: the reference lasts as long as the service
    // keeps this callback.
    return [request, done = std::move(done)](Args... args) { done(std::move(args)...); };
}

// Hands `call` the service once it is made; cancelling the request returned cancels the
// service's own. `call` gives the service its answer through holding().
template <class Service>
Request whenMade(MadeInBackground<Service>& service,
                 std::function<Request(Service&, const Request&)> call,
                 std::function<void(const Request&)> unavailable) {
    // Started before the service exists, so the caller has something to cancel while the module is
    // still loading.
    const Request request = Request::start();
    // Once the service is made, use() runs this lambda before it returns; until then the lambda
    // waits behind earlier calls.
    service.use(
        [request, call = std::move(call), unavailable = std::move(unavailable)](Service* s) {
            // Cancelled while waiting: neither the service nor `unavailable` is called, so the
            // caller hears nothing.
            if (request.cancelled()) return;
            if (!s) return unavailable(request);
            // `call` runs first and yields the service's own request; cancelling the outer one is
            // then passed on to it.
            request.onCancel([inner = call(*s, request)] { inner.cancel(); });
        });
    return request;
}

}  // namespace

Request CalendarStoreOnFirstUse::use(std::function<Request(CalendarStore&, const Request&)> call,
                                     std::function<void(const Request&)> unavailable) {
    // Queued ahead of the call below, so the store is already watched when the first read or write
    // reaches it. The exchange empties watcher_, so later calls skip this step.
    if (watcher_)
        service_.use([changed = std::exchange(watcher_, nullptr),
                      request = watchRequest_](CalendarStore* s) {
            // The watcher goes in without holding(), since watchRequest_ keeps the request alive
            // as a member.
            if (s && !request.cancelled())
                request.onCancel([inner = s->watch(changed)] { inner.cancel(); });
        });
    return whenMade(service_, std::move(call), std::move(unavailable));
}

Request CalendarStoreOnFirstUse::read(WallTime from, WallTime to,
                                      std::function<void(AgendaRead)> done) {
    // `done` is copied into both closures, of which at most one runs. The second binds the queue
    // itself and not `this`, because waiting closures belong to the shared state and can outlast
    // this object.
    return use([from, to, done](CalendarStore& s,
                                const Request& r) { return s.read(from, to, holding(r, done)); },
               [&main = main_, done](const Request& request) {
                   answerOnMain(main, request, done)({});  // neither side granted
               });
}

Request CalendarStoreOnFirstUse::addEvent(
    NewEvent event,
    std::function<std::optional<std::string>(const std::vector<CalendarInfo>&)> choose,
    std::function<void(WriteResult, std::string uid)> done) {
    // Without a store `choose` is never called, and `done` gets noAccess with an empty uid.
    return use([event = std::move(event), choose = std::move(choose), done](
                   CalendarStore& s,
                   const Request& r) { return s.addEvent(event, choose, holding(r, done)); },
               [&main = main_, done](const Request& request) {
                   answerOnMain(main, request, done)(WriteResult::noAccess, {});
               });
}

Request CalendarStoreOnFirstUse::completeReminder(const std::string& id,
                                                  std::function<void(WriteResult)> done) {
    // `id` is a reference parameter, but the capture copies the string: the closure may run after
    // the caller's own string is gone.
    return use([id, done](CalendarStore& s,
                          const Request& r) { return s.completeReminder(id, holding(r, done)); },
               [&main = main_, done](const Request& request) {
                   answerOnMain(main, request, done)(WriteResult::noAccess);
               });
}

Request CalendarStoreOnFirstUse::modifyEvent(const EventRef& event, Occurrences which,
                                             NewEvent changed,
                                             std::function<void(WriteResult)> done) {
    // `event` is copied for the same reason as the id in completeReminder(); `changed` is this
    // closure's own and is handed over when the store exists.
    return use(
        [event, which, changed = std::move(changed), done](CalendarStore& s, const Request& r) {
            return s.modifyEvent(event, which, changed, holding(r, done));
        },
        [&main = main_, done](const Request& request) {
            answerOnMain(main, request, done)(WriteResult::noAccess);
        });
}

Request CalendarStoreOnFirstUse::removeEvent(const EventRef& event, Occurrences which,
                                             std::function<void(WriteResult)> done) {
    return use(
        [event, which, done](CalendarStore& s, const Request& r) {
            return s.removeEvent(event, which, holding(r, done));
        },
        [&main = main_, done](const Request& request) {
            answerOnMain(main, request, done)(WriteResult::noAccess);
        });
}

Request CalendarStoreOnFirstUse::watch(std::function<void()> changed) {
    // requested() turns true with the first read or write, not when the store is ready. A watcher
    // that comes while the store is being made therefore takes the path below and waits its turn.
    if (!service_.requested()) {
        watcher_ = std::move(changed);
        watchRequest_ = Request::start();
        return watchRequest_;
    }
    // The service type is spelled out because it cannot be deduced from lambdas; use() passes
    // ready std::function objects and needs no such help. If the store cannot be made, the watcher
    // is simply never called.
    return whenMade<CalendarStore>(
        service_,
        [changed](CalendarStore& s, const Request& r) { return s.watch(holding(r, changed)); },
        [](const Request&) {});
}

Request ContactsStoreOnFirstUse::readAll(
    std::function<void(ContactsResult, std::vector<ContactInfo>)> done) {
    // An unavailable store reports `failed` along with the empty list, which tells it apart from
    // an address book without entries.
    return whenMade<ContactsStore>(
        service_,
        [done](ContactsStore& s, const Request& r) { return s.readAll(holding(r, done)); },
        [&main = main_, done](const Request& request) {
            answerOnMain(main, request, done)(ContactsResult::failed, {});
        });
}

namespace {
// The error given by message(), saveOwnAccount() and removeOwnAccount() without a store. The calls
// that return lists have no place for it and give an empty list.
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
    // The returned string carries the error text, so the missing store is reported through it
    // directly.
    return s ? s->removeOwnAccount(id, request) : kNoMail;
}

Request HttpClientOnFirstUse::get(const HttpRequest& request,
                                  std::function<void(HttpResponse)> done) {
    // `done` is moved only in the branch that returns, so the failure path below still owns it.
    if (auto* s = service_.get()) return s->get(request, std::move(done));
    Request handle = Request::start();
    HttpResponse failed;
    failed.failed = true;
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
    // Without a model `partial` is never called; `done` alone gets an answer, nullopt.
    if (auto* s = service_.get())
        return s->respond(instructions, prompt, std::move(partial), std::move(done));
    Request request = Request::start();
    answerOnMain(main_, request, std::move(done))(std::nullopt);
    return request;
}

}  // namespace velumo
