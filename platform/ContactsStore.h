#pragma once
// The desktop's address books. Called on the main thread; the answer comes on the main thread,
// and not at all once its request is cancelled.

#include <functional>
#include <string>
#include <vector>

#include "platform/Executor.h"

namespace velumo {

struct ContactInfo {
    std::string id = {}, first = {}, last = {}, org = {}, job = {};
    std::vector<std::string> phones = {}, emails = {};
    struct Address {
        std::string street, postalCode, city, country;
    };
    std::vector<Address> addresses = {};
    std::string birthday =
        {};  // the vCard's BDAY as written ("1985-05-17", "--0517", "1604-05-17"), or empty
};

enum class ContactsResult { ok, refused, failed };

class ContactsStore {
  public:
    virtual ~ContactsStore() = default;
    // Every contact of every enabled address book.
    virtual Request readAll(std::function<void(ContactsResult, std::vector<ContactInfo>)> done) = 0;
};

}  // namespace velumo
