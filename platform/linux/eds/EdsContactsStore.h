#pragma once
// Address books of Evolution Data Server, read with EBookClient on the store's own thread and main
// context, which keep one source registry and one client per book for the store's life (made and
// released there). No reachable book counts as refused access. Answers go to the main queue
// given.

#include <gio/gio.h>

#include <map>
#include <string>

#include "platform/ContactsStore.h"
#include "platform/linux/base/GObjectPtr.h"
#include "platform/linux/base/GlibWorker.h"

typedef struct _ESourceRegistry ESourceRegistry;
typedef struct _ESource ESource;
typedef struct _EClient EClient;

namespace velumo {

class EdsContactsStore final : public ContactsStore {
  public:
    explicit EdsContactsStore(Queue& main);
    ~EdsContactsStore() override;
    Request readAll(std::function<void(ContactsResult, std::vector<ContactInfo>)> done) override;

  private:
    EClient* client(ESource* source);

    Queue& main_;
    GObjectPtr<GCancellable> cancellable_{g_cancellable_new()};
    // Store thread only:
    ESourceRegistry* registry_ = nullptr;
    bool registryFailed_ = false;
    std::map<std::string, EClient*> clients_;  // by source uid
    GlibWorker worker_;  // last: it ends first, running its exit task on its own thread
};

}  // namespace velumo
