#pragma once
// The calendar store on Evolution Data Server: event calendars and task lists of the source
// registry, each reached through an ECalClient. Everything runs on the store's own thread, with
// its own main context, so that no call ever waits on the program's main thread.

#include <gio/gio.h>

#include <map>

#include "platform/CalendarStore.h"
#include "platform/linux/GObjectPtr.h"
#include "platform/linux/GlibWorker.h"

typedef struct _ESourceRegistry ESourceRegistry;
typedef struct _ESource ESource;
typedef struct _ECalClient ECalClient;
typedef struct _ICalComponent ICalComponent;

namespace velumo {

class EdsCalendarStore final : public CalendarStore {
  public:
    EdsCalendarStore();
    ~EdsCalendarStore() override;

    void read(WallTime from, WallTime to, std::function<void(AgendaRead)> done) override;
    void addEvent(
        NewEvent event,
        std::function<std::optional<std::string>(const std::vector<CalendarInfo>&)> choose,
        std::function<void(WriteResult, std::string uid)> done) override;
    void completeReminder(const std::string& id, std::function<void(WriteResult)> done) override;
    void modifyEvent(const EventRef& event, Occurrences which, NewEvent changed,
                     std::function<void(WriteResult)> done) override;
    void removeEvent(const EventRef& event, Occurrences which,
                     std::function<void(WriteResult)> done) override;
    void watch(std::function<void()> changed) override;

  private:
    // Runs `task` on the store's thread.
    void invoke(std::function<void()> task);
    ESourceRegistry* registry();
    ECalClient* client(ESource* source, bool tasks);
    std::vector<std::pair<ESource*, ECalClient*>> sources(bool tasks);
    CalendarInfo info(ESource* source, ECalClient* client);
    ECalClient* eventClient(const std::string& calendarId);
    // The event itself (a reference the caller owns), nullptr when the calendar has none by `uid`.
    static ICalComponent* masterEvent(ECalClient* client, const std::string& uid);
    static void setTimes(ICalComponent* comp, const NewEvent& event, ECalClient* target);
    void startView(ECalClient* client);
    void changedSoon();

    GObjectPtr<GCancellable> cancellable_{g_cancellable_new()};  // ends connections under way
    // Store thread only:
    ESourceRegistry* registry_ = nullptr;
    bool registryFailed_ = false;
    std::map<std::string, ECalClient*> clients_;  // by source uid
    std::vector<GObject*> views_;
    std::function<void()> changed_;
    guint changeTimer_ = 0;
    GlibWorker worker_;  // last: it ends first, running its exit task on its own thread
};

}  // namespace velumo
