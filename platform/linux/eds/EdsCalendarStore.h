#pragma once
// The calendar store on Evolution Data Server: event calendars and task lists of the source
// registry, each reached through an ECalClient. Everything runs on the store's own thread, with
// its own main context, so that no call ever waits on the program's main thread: the registry,
// the clients and their views are made, watched and released there. Answers go to the main
// queue given.

#include <gio/gio.h>

#include <map>

#include "platform/CalendarStore.h"
#include "platform/linux/base/GObjectPtr.h"
#include "platform/linux/base/GlibWorker.h"

typedef struct _ESourceRegistry ESourceRegistry;
typedef struct _ESource ESource;
typedef struct _ECalClient ECalClient;
typedef struct _ICalComponent ICalComponent;

namespace velumo {

class EdsCalendarStore final : public CalendarStore {
  public:
    explicit EdsCalendarStore(Queue& main);
    ~EdsCalendarStore() override;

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
    // Changes are looked for from the first read on (or the watch, when it comes first), and
    // those heard before the watch begins are told when it does: none made between a read and
    // the watch is missed.
    Request watch(std::function<void()> changed) override;
    // Runs `hook` once, on the store's thread, when the next read has read everything and
    // before it answers: for a test's change at that moment.
    void afterReadForTests(std::function<void()> hook);

  private:
    // Runs `task` on the store's thread, unless `request` is cancelled by then.
    void invoke(const Request& request, std::function<void()> task);
    ESourceRegistry* registry();
    ECalClient* client(ESource* source, bool tasks);
    std::vector<std::pair<ESource*, ECalClient*>> sources(bool tasks);
    CalendarInfo info(ESource* source, ECalClient* client);
    ECalClient* eventClient(const std::string& calendarId);
    // The event itself (a reference the caller owns), nullptr when the calendar has none by `uid`.
    static ICalComponent* masterEvent(ECalClient* client, const std::string& uid);
    static void setTimes(ICalComponent* comp, const NewEvent& event, ECalClient* target);
    void startView(ECalClient* client);
    // Every client's view, now and for those made later; once.
    void startViews();
    // A change is told after a short while, with those that follow it; `rescan` also takes in
    // calendars and lists added since.
    void changedSoon(bool rescan = false);
    void watchNewSources();
    // Lets go of everything, on the store's thread as it ends.
    void release();

    Queue& main_;
    GObjectPtr<GCancellable> cancellable_{g_cancellable_new()};  // ends connections under way
    // Store thread only:
    ESourceRegistry* registry_ = nullptr;
    bool registryFailed_ = false;
    std::map<std::string, ECalClient*> clients_;  // by source uid
    std::vector<GObject*> views_;
    Request watchRequest_;
    std::function<void()> changed_;  // answers on the main queue
    bool viewing_ = false;           // the clients' views are started
    bool unheard_ = false;           // a change came before the watch began
    std::function<void()> afterRead_;
    GSource* changeTimer_ = nullptr;
    bool rescan_ = false;
    GDBusConnection* bus_ = nullptr;  // for the sources added later
    guint sourcesAdded_ = 0;
    GlibWorker worker_;  // last: it ends first, running its exit task on its own thread
};

}  // namespace velumo
