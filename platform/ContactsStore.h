#pragma once
// The desktop's address books. The answer comes on the store's thread.

#include <functional>
#include <string>
#include <vector>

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
    virtual void readAll(std::function<void(ContactsResult, std::vector<ContactInfo>)> done) = 0;
};

}  // namespace velumo
