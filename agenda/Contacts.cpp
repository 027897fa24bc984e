/*
 * Answers the page's request by reading all contacts from the store, turning them into JSON
 * records and pushing them in one list ordered by first name. The static helpers reduce birthdays
 * and addresses to one fixed form and use no state, and the list is not kept between requests.
 * When the store refuses or fails, a "contactsError" push takes the place of the list.
 */
#include "agenda/Contacts.h"

#include <chrono>
#include <cstdio>

#include "bridge/Dispatcher.h"
#include "core/Collation.h"
#include "core/Json.h"

namespace velumo {

namespace bj = boost::json;

namespace {

// Empty parts are skipped together with their separator: "", "28001 Madrid", "España" gives "28001
// Madrid, España".
std::string join(std::initializer_list<std::string_view> parts, std::string_view separator) {
    std::string out;
    for (auto p : parts) {
        if (p.empty()) continue;
        if (!out.empty()) out += separator;
        out += p;
    }
    return out;
}

}  // namespace

std::string Contacts::birthday(const std::string& value) {
    long y = 0, m = 0, d = 0;
    char tail;
    std::string digits;
    // Without dashes "1985-05-17" and "19850517" read alike, and "--05-17" becomes "0517".
    for (char c : value)
        if (c != '-') digits += c;
    // Tested on the original value, as `digits` has lost the leading dashes.
    const bool noYear = value.starts_with("--");
    if (noYear) {
        // %c would match a leftover character and raise the result to 3, so 2 means that all four
        // characters were read as numbers.
        if (digits.size() != 4 || std::sscanf(digits.c_str(), "%2ld%2ld%c", &m, &d, &tail) != 2)
            return "";
    } else {
        // Also "1985-05-17T00:00:00Z" and the like: the date part only.
        const std::string date =
            digits.substr(0, std::min<size_t>(digits.find('T'), digits.size()));
        if (date.size() != 8 || std::sscanf(date.c_str(), "%4ld%2ld%2ld%c", &y, &m, &d, &tail) != 3)
            return "";
        if (y == 1604) y = 0;  // the year some address books write for "no year"
    }
    // A day that no year has (a 30th of February) is no birthday; 29 February is.
    const int checkYear = y == 0 ? 2000 : int(y);
    // Year 0 is tested as 2000, a leap year, so "--0229" passes and gives "0000-02-29".
    if (!std::chrono::year_month_day{std::chrono::year{checkYear}, std::chrono::month{unsigned(m)},
                                     std::chrono::day{unsigned(d)}}
             .ok())
        return "";
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04ld-%02ld-%02ld", y, m, d);
    return buf;
}

std::string Contacts::oneLineAddress(const ContactInfo::Address& a) {
    // The inner join returns a temporary that is passed on as a view; it lives until the whole
    // expression ends, so the call must stay in one statement.
    return join({a.street, join({a.postalCode, a.city}, " "), a.country}, ", ");
}

bj::object Contacts::record(const ContactInfo& c) {
    // Every address too, for the contact's card; `addr` is the first.
    bj::array addresses;
    // Blank addresses are left out here, so "addrs" can be shorter than c.addresses, while "addr"
    // is empty when the first one is blank.
    for (const auto& a : c.addresses)
        if (auto line = oneLineAddress(a); !line.empty()) addresses.emplace_back(line);
    return {{"id", c.id},
            {"first", c.first},
            {"last", c.last},
            {"org", c.org},
            {"job", c.job},
            {"phones", json::stringArray(c.phones)},
            {"emails", json::stringArray(c.emails)},
            {"addr", c.addresses.empty() ? "" : oneLineAddress(c.addresses.front())},
            {"addrs", std::move(addresses)},
            {"birthday", birthday(c.birthday)}};
}

void Contacts::contacts() {
    inFlight_.add(store_.readAll([this](ContactsResult result, std::vector<ContactInfo> all) {
        if (result == ContactsResult::refused) {
            push_.push({{"contactsError",
                         "No puedo leer tus contactos: el servicio de contactos del escritorio "
                         "(Evolution Data Server) no responde."}});
            return;
        }
        if (result == ContactsResult::failed) {
            push_.push({{"contactsError", "No se han podido leer los contactos."}});
            return;
        }
        std::vector<std::string> names;
        // One name per contact, empty ones included, so that the positions order() returns are
        // also positions in `all`.
        for (const auto& c : all) names.push_back(c.first);
        bj::array records;
        for (size_t i : collation::order(names)) records.push_back(record(all[i]));
        push_.push({{"contacts", std::move(records)}});
    }));
}

void Contacts::registerOps(Dispatcher& dispatcher) {
    dispatcher.addMainOp("contacts", [this](const auto&) { contacts(); });
}

}  // namespace velumo
