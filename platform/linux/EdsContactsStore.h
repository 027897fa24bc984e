#pragma once
// Address books of Evolution Data Server, read with EBookClient on the user-initiated background
// queue. No reachable store counts as refused access.

#include "platform/ContactsStore.h"
#include "platform/Executor.h"

namespace velumo {

class EdsContactsStore final : public ContactsStore {
  public:
    explicit EdsContactsStore(Queue& queue) : queue_(queue) {}
    void readAll(std::function<void(ContactsResult, std::vector<ContactInfo>)> done) override;

  private:
    Queue& queue_;
};

}  // namespace velumo
