#pragma once
// Address books of Evolution Data Server, read with EBookClient on the store's own thread and main
// context, which keep one source registry and one client per book for the store's life. No
// reachable book counts as refused access.

#include <gio/gio.h>

#include <map>
#include <string>

#include "platform/ContactsStore.h"
#include "platform/linux/GObjectPtr.h"
#include "platform/linux/GlibWorker.h"

typedef struct _ESourceRegistry ESourceRegistry;
typedef struct _ESource ESource;
typedef struct _EClient EClient;

namespace velumo {

class EdsContactsStore final : public ContactsStore {
  public:
    EdsContactsStore();
    ~EdsContactsStore() override;
    // `done` is called on the store's thread.
    void readAll(std::function<void(ContactsResult, std::vector<ContactInfo>)> done) override;

  private:
    void invoke(std::function<void()> task);
    EClient* client(ESource* source);

    GObjectPtr<GCancellable> cancellable_{g_cancellable_new()};
    // Store thread only:
    ESourceRegistry* registry_ = nullptr;
    bool registryFailed_ = false;
    std::map<std::string, EClient*> clients_;  // by source uid
    GlibWorker worker_;  // last: it ends first, running its exit task on its own thread
};

}  // namespace velumo
