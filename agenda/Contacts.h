#pragma once
// The user's contacts for the page, read again at every request, sorted by given name in the
// user's language. Main thread, where the store's answer comes too.

#include <boost/json.hpp>
#include <string>

#include "bridge/PushChannel.h"
#include "platform/ContactsStore.h"
#include "platform/Executor.h"

namespace velumo {

class Dispatcher;

class Contacts {
  public:
    struct Deps {
        PushChannel& push;
        ContactsStore& store;
    };
    explicit Contacts(Deps deps) : push_(deps.push), store_(deps.store) {}
    void registerOps(Dispatcher& dispatcher);
    void contacts();

    static boost::json::object record(const ContactInfo& contact);
    // "yyyy-MM-dd", with 0000 for a birthday without year; empty when it has no month or day.
    static std::string birthday(const std::string& vcardValue);
    static std::string oneLineAddress(const ContactInfo::Address& address);

  private:
    PushChannel& push_;
    ContactsStore& store_;
    InFlight inFlight_;  // last: the store's answer never reaches destroyed contacts
};

}  // namespace velumo
