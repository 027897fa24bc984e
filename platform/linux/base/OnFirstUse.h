#pragma once
// Services made on their first call, from a module loaded then (see SharedModule). A service
// whose module cannot be loaded answers as one that is unavailable: no text, no calendars, no
// contacts, no mail, no answers over HTTP.

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/CalendarStore.h"
#include "platform/ContactsStore.h"
#include "platform/Executor.h"
#include "platform/Http.h"
#include "platform/LanguageModel.h"
#include "platform/MailStore.h"
#include "platform/TextExtraction.h"

namespace velumo {

// Made on the thread of the first call, which the others wait for.
template <class Service>
class MadeOnFirstUse {
  public:
    // `make` runs once; null means unavailable.
    using Make = std::function<std::unique_ptr<Service>()>;
    explicit MadeOnFirstUse(Make make) : make_(std::move(make)) {}

    Service* get() {
        std::call_once(once_, [this] { service_ = std::exchange(make_, nullptr)(); });
        return service_.get();
    }

  private:
    Make make_;
    std::once_flag once_;
    std::unique_ptr<Service> service_;
};

// For services that answer later anyway: made on the background queue, so that loading its
// module never holds up the main thread. Used on the main thread only.
template <class Service>
class MadeInBackground {
  public:
    using Make = std::function<std::unique_ptr<Service>()>;
    MadeInBackground(Executor& executor, Make make)
        : executor_(executor), state_(std::make_shared<State>(std::move(make))) {}

    // Runs `call` on the main thread with the service (null when unavailable) once it is made,
    // after the calls before it.
    void use(std::function<void(Service*)> call) {
        VELUMO_ASSERT_MAIN(executor_);
        if (state_->made) return call(state_->service.get());
        state_->waiting.push_back(std::move(call));
        if (state_->waiting.size() > 1) return;  // already being made
        executor_.background(Priority::userInitiated)
            .post([state = state_, &main = executor_.main()] {
                std::shared_ptr<Service> service = std::exchange(state->make, nullptr)();
                main.post([state, service] {
                    state->service = service;
                    state->made = true;
                    for (auto& call : std::exchange(state->waiting, {})) call(service.get());
                });
            });
    }
    bool requested() const { return state_->made || !state_->waiting.empty(); }

  private:
    struct State {
        explicit State(Make m) : make(std::move(m)) {}
        Make make;  // background queue, once
        // Main thread:
        std::shared_ptr<Service> service;
        bool made = false;
        std::vector<std::function<void(Service*)>> waiting;
    };
    Executor& executor_;
    std::shared_ptr<State> state_;  // shared with the work under way
};

class TextExtractionOnFirstUse final : public TextExtraction {
  public:
    explicit TextExtractionOnFirstUse(MadeOnFirstUse<TextExtraction>::Make make)
        : service_(std::move(make)) {}
    std::string pdfText(const std::filesystem::path& file) override;
    std::string imageText(const std::filesystem::path& file) override;

  private:
    MadeOnFirstUse<TextExtraction> service_;
};

// Watching alone does not make the store: the watcher is handed to it first when a read or a
// write makes it, which is before any change could matter to the caller. Main thread; answers
// come on the main thread, the store's own or, when it cannot be made, "no access".
class CalendarStoreOnFirstUse final : public CalendarStore {
  public:
    CalendarStoreOnFirstUse(Executor& executor, MadeInBackground<CalendarStore>::Make make)
        : main_(executor.main()), service_(executor, std::move(make)) {}
    Request read(WallTime from, WallTime to, std::function<void(AgendaRead)> done) override;
    Request addEvent(
        NewEvent event,
        std::function<std::optional<std::string>(const std::vector<CalendarInfo>&)> choose,
        std::function<void(WriteResult, std::string uid)> done) override;
    Request completeReminder(const std::string& id, std::function<void(WriteResult)> done) override;
    Request modifyEvent(const EventRef& event, Occurrences which, NewEvent changed,
                        std::function<void(WriteResult)> done) override;
    Request removeEvent(const EventRef& event, Occurrences which,
                        std::function<void(WriteResult)> done) override;
    Request watch(std::function<void()> changed) override;

  private:
    // `call` with the store once it is made, or `unavailable` when it cannot be; the request
    // returned stands for the store's own.
    Request use(std::function<Request(CalendarStore&, const Request&)> call,
                std::function<void(const Request&)> unavailable);

    Queue& main_;
    MadeInBackground<CalendarStore> service_;
    // Until the store is asked for:
    std::function<void()> watcher_;
    Request watchRequest_;
};

class ContactsStoreOnFirstUse final : public ContactsStore {
  public:
    ContactsStoreOnFirstUse(Executor& executor, MadeInBackground<ContactsStore>::Make make)
        : main_(executor.main()), service_(executor, std::move(make)) {}
    Request readAll(std::function<void(ContactsResult, std::vector<ContactInfo>)> done) override;

  private:
    Queue& main_;
    MadeInBackground<ContactsStore> service_;
};

// Called on the mail queue; the store is made by the first call.
class MailStoreOnFirstUse final : public MailStore {
  public:
    explicit MailStoreOnFirstUse(MadeOnFirstUse<MailStore>::Make make)
        : service_(std::move(make)) {}
    std::vector<MailInbox> inboxes(size_t count, const Request& request) override;
    MailAnswer message(const MailTarget& target, MailRequest what, const Request& request) override;
    std::vector<DesktopMailAccount> desktopAccounts() override;
    std::vector<MailAccountSettings> ownAccounts() override;
    Saved saveOwnAccount(MailAccountSettings account, const std::optional<std::string>& password,
                         const Request& request) override;
    std::string removeOwnAccount(const std::string& id, const Request& request) override;

  private:
    MadeOnFirstUse<MailStore> service_;
};

class HttpClientOnFirstUse final : public HttpClient {
  public:
    // Without a client, every request fails.
    HttpClientOnFirstUse(Executor& executor, MadeOnFirstUse<HttpClient>::Make make)
        : executor_(executor), service_(std::move(make)) {}
    Request get(const HttpRequest& request, std::function<void(HttpResponse)> done) override;

  private:
    Executor& executor_;
    MadeOnFirstUse<HttpClient> service_;
};

// Made on the main thread at the first call. `main` answers when the model cannot be made.
class LanguageModelOnFirstUse final : public LanguageModel {
  public:
    LanguageModelOnFirstUse(Queue& main, MadeOnFirstUse<LanguageModel>::Make make)
        : main_(main), service_(std::move(make)) {}
    Request availability(std::function<void(ModelAvailability)> done) override;
    Request respond(const std::string& instructions, const std::string& prompt,
                    std::function<void(const std::string& soFar)> partial,
                    std::function<void(std::optional<std::string>)> done) override;

  private:
    Queue& main_;
    MadeOnFirstUse<LanguageModel> service_;
};

}  // namespace velumo
