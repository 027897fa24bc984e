#include "platform/linux/eds/EdsContactsStore.h"

#include <libebook/libebook.h>

#include "platform/linux/eds/EdsRegistry.h"

namespace velumo {
namespace {

std::string text(const char* s) {
    return s ? s : "";
}

// The attribute's whole value: a value with ';' (a tel: URI with ";ext=") comes as several parts.
std::string wholeValue(EVCardAttribute* attr) {
    std::string out;
    for (GList* v = e_vcard_attribute_get_values(attr); v; v = v->next) {
        if (!out.empty() || v != e_vcard_attribute_get_values(attr)) out += ';';
        out += text(static_cast<const char*>(v->data));
    }
    return out;
}

std::vector<std::string> values(EContact* contact, EContactField field) {
    std::vector<std::string> out;
    GList* attrs = e_contact_get_attributes(contact, field);
    for (GList* l = attrs; l; l = l->next) {
        std::string v = wholeValue(static_cast<EVCardAttribute*>(l->data));
        // vCard 4 writes numbers as tel: URIs; the page wants the number.
        if (field == E_CONTACT_TEL && g_ascii_strncasecmp(v.c_str(), "tel:", 4) == 0) v.erase(0, 4);
        if (!v.empty()) out.push_back(std::move(v));
    }
    g_list_free_full(attrs, reinterpret_cast<GDestroyNotify>(e_vcard_attribute_free));
    return out;
}

ContactInfo info(EContact* contact) {
    ContactInfo c;
    c.id = text(static_cast<const char*>(e_contact_get_const(contact, E_CONTACT_UID)));
    c.first = text(static_cast<const char*>(e_contact_get_const(contact, E_CONTACT_GIVEN_NAME)));
    c.last = text(static_cast<const char*>(e_contact_get_const(contact, E_CONTACT_FAMILY_NAME)));
    c.org = text(static_cast<const char*>(e_contact_get_const(contact, E_CONTACT_ORG)));
    c.job = text(static_cast<const char*>(e_contact_get_const(contact, E_CONTACT_TITLE)));
    c.phones = values(contact, E_CONTACT_TEL);
    c.emails = values(contact, E_CONTACT_EMAIL);
    // The postal addresses in the card's order (ADR), whatever their type.
    GList* adrs = e_vcard_get_attributes(E_VCARD(contact));
    for (GList* l = adrs; l; l = l->next) {
        auto* attr = static_cast<EVCardAttribute*>(l->data);
        if (g_ascii_strcasecmp(e_vcard_attribute_get_name(attr), EVC_ADR) != 0) continue;
        GList* v = e_vcard_attribute_get_values(attr);
        auto part = [&](int i) {
            GList* n = g_list_nth(v, guint(i));
            return n ? text(static_cast<const char*>(n->data)) : std::string();
        };
        // ADR: post office box; extended; street; locality; region; postal code; country
        c.addresses.push_back({part(2), part(5), part(3), part(6)});
    }
    if (EVCardAttribute* bday = e_vcard_get_attribute(E_VCARD(contact), EVC_BDAY)) {
        char* v = e_vcard_attribute_get_value(bday);
        c.birthday = text(v);
        g_free(v);
    }
    return c;
}

}  // namespace

EdsContactsStore::EdsContactsStore(Queue& main)
    : main_(main), worker_("velumo.contacts", [this] {
          for (auto& [uid, c] : clients_) g_object_unref(c);
          releaseSourceRegistry(registry_);
      }) {}

EdsContactsStore::~EdsContactsStore() {
    g_cancellable_cancel(cancellable_.get());  // a connection or a read under way gives up
}

EClient* EdsContactsStore::client(ESource* source) {
    const std::string uid = e_source_get_uid(source);
    if (auto it = clients_.find(uid); it != clients_.end()) return it->second;
    // No wait for "connected", which local books never report (1 would cost a second a book).
    EClient* c = e_book_client_connect_sync(source, guint32(-1), cancellable_.get(), nullptr);
    if (c) clients_[uid] = c;
    return c;
}

Request EdsContactsStore::readAll(
    std::function<void(ContactsResult, std::vector<ContactInfo>)> done) {
    const Request request = Request::start();
    // A long read stops between books once nobody waits for it.
    worker_.invoke([this, request, done = answerOnMain(main_, request, std::move(done))] {
        if (request.cancelled()) return;
        // One registry for the store's life: each new one holds D-Bus descriptors of its own.
        if (!registry_ && !registryFailed_) {
            registry_ = e_source_registry_new_sync(cancellable_.get(), nullptr);
            registryFailed_ = registry_ == nullptr;
        }
        ContactsResult result = registry_ ? ContactsResult::ok : ContactsResult::refused;
        std::vector<ContactInfo> all;
        if (registry_) {
            GList* books =
                e_source_registry_list_enabled(registry_, E_SOURCE_EXTENSION_ADDRESS_BOOK);
            bool reached = false;
            EBookQuery* query = e_book_query_any_field_contains("");
            char* sexp = e_book_query_to_string(query);
            for (GList* l = books; l && result == ContactsResult::ok && !request.cancelled();
                 l = l->next) {
                EClient* c = client(E_SOURCE(l->data));
                if (!c) continue;
                reached = true;
                GSList* contacts = nullptr;
                if (!e_book_client_get_contacts_sync(E_BOOK_CLIENT(c), sexp, &contacts,
                                                     cancellable_.get(), nullptr)) {
                    result = ContactsResult::failed;
                } else {
                    for (GSList* item = contacts; item; item = item->next)
                        all.push_back(info(E_CONTACT(item->data)));
                    g_slist_free_full(contacts, g_object_unref);
                }
            }
            g_free(sexp);
            e_book_query_unref(query);
            if (!reached && books) result = ContactsResult::refused;
            g_list_free_full(books, g_object_unref);
        }
        if (result != ContactsResult::ok) all.clear();
        done(result, std::move(all));
    });
    return request;
}

}  // namespace velumo
