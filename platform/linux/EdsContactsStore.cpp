/*
 * Reads the contacts of the enabled Evolution Data Server address books into ContactInfo values,
 * in one blocking pass per call. readAll posts a task that opens a source registry, connects to
 * the books one after another and turns each contact into plain strings through info() and
 * values(). The GLib objects are created and released inside that task, so `done` receives only
 * copies. The outcome is all or nothing: a result other than ok comes with an empty list.
 */
#include "platform/linux/EdsContactsStore.h"

#include <libebook/libebook.h>

namespace velumo {
namespace {

std::string text(const char* s) {
    // An absent field comes as null, which a std::string must not be built from; it becomes an
    // empty string.
    return s ? s : "";
}

std::vector<std::string> values(EContact* contact, EContactField field) {
    std::vector<std::string> out;
    GList* attrs = e_contact_get_attributes(contact, field);
    for (GList* l = attrs; l; l = l->next) {
        char* v = e_vcard_attribute_get_value(static_cast<EVCardAttribute*>(l->data));
        // Null and empty values are dropped, so `out` may be shorter than the card's list.
        if (v && *v) out.emplace_back(v);
        g_free(v);
    }
    // e_contact_get_attributes hands out copies, so the attributes are freed along with the list.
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
    // This list still belongs to the card, unlike the one in values(), and must not be freed.
    for (GList* l = adrs; l; l = l->next) {
        auto* attr = static_cast<EVCardAttribute*>(l->data);
        if (g_ascii_strcasecmp(e_vcard_attribute_get_name(attr), EVC_ADR) != 0) continue;
        GList* v = e_vcard_attribute_get_values(attr);
        auto part = [&](int i) {
            // g_list_nth gives null past the end, so a card with fewer components yields empty
            // parts. ";;Calle Sol 3;Soria;;42001;España" is stored as "Calle Sol 3", "42001",
            // "Soria", "España".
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

void EdsContactsStore::readAll(std::function<void(ContactsResult, std::vector<ContactInfo>)> done) {
    queue_.post([done = std::move(done)] {
        GMainContext* context = g_main_context_new();
        // Pushed before any EDS object exists, so that their D-Bus signals go to this private
        // context; popped on the same thread after they are released.
        g_main_context_push_thread_default(context);
        ESourceRegistry* registry = e_source_registry_new_sync(nullptr, nullptr);
        ContactsResult result = registry ? ContactsResult::ok : ContactsResult::refused;
        std::vector<ContactInfo> all;
        if (registry) {
            GList* books =
                e_source_registry_list_enabled(registry, E_SOURCE_EXTENSION_ADDRESS_BOOK);
            bool reached = false;
            EBookQuery* query = e_book_query_any_field_contains("");
            char* sexp = e_book_query_to_string(query);
            for (GList* l = books; l && result == ContactsResult::ok; l = l->next) {
                EClient* client =
                    e_book_client_connect_sync(E_SOURCE(l->data), 1, nullptr, nullptr);
                // A book that cannot be reached is skipped, while a failed read further down ends
                // the loop.
                if (!client) continue;
                reached = true;
                GSList* contacts = nullptr;
                if (!e_book_client_get_contacts_sync(E_BOOK_CLIENT(client), sexp, &contacts,
                                                     nullptr, nullptr)) {
                    result = ContactsResult::failed;
                } else {
                    for (GSList* c = contacts; c; c = c->next)
                        all.push_back(info(E_CONTACT(c->data)));
                    g_slist_free_full(contacts, g_object_unref);
                }
                g_object_unref(client);
            }
            g_free(sexp);
            e_book_query_unref(query);
            // Two enabled books with one unreachable still give ok; none reachable gives refused;
            // no enabled books at all gives ok with no contacts. A failed read implies `reached`,
            // so it is not overwritten here.
            if (!reached && books) result = ContactsResult::refused;
            g_list_free_full(books, g_object_unref);
            g_object_unref(registry);
        }
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
        if (result != ContactsResult::ok) all.clear();
        done(result, std::move(all));
    });
}

}  // namespace velumo
