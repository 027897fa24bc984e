/*
 * Reads memo lists from the desktop's calendar service and turns them into folders and notes. Both
 * public methods find their sources in the registry opened by the constructor and fetch the
 * components through memos(), whose caller must release each one. A refusal by the service is
 * thrown as Refused, while other failures give no data: folders() leaves the list out and notes()
 * returns nothing. The folder ids made by folders() are the ones notes() takes apart again.
 */
#include "notesource/MemoLists.h"

#include <libecal/libecal.h>

#include <optional>

namespace velumo::notes {

namespace {

std::string str(const char* s) {
    return s ? s : "";
}

// Frees the service's error; throws Refused when it was a refusal.
void failed(GError* error) {
    // Error codes have a meaning only within their domain, so the domain is compared first. A null
    // error counts as an ordinary failure.
    const bool refused = error && error->domain == E_CLIENT_ERROR &&
                         (error->code == E_CLIENT_ERROR_PERMISSION_DENIED ||
                          error->code == E_CLIENT_ERROR_AUTHENTICATION_REQUIRED);
    // The text is copied because g_error_free releases it, and the error has to be freed before
    // the throw leaves this function.
    const std::string message = error ? error->message : "";
    if (error) g_error_free(error);
    if (refused) throw Refused(message);
}

// The memos of one list; throws Refused when the service refuses, nullopt on other failures.
std::optional<std::vector<ECalComponent*>> memos(ESource* source) {
    GError* error = nullptr;
    EClient* client = e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_MEMOS, guint32(-1),
                                                nullptr, &error);
    if (!client) {
        failed(error);
        return std::nullopt;
    }
    GSList* comps = nullptr;
    // The query "#t" is true for every memo, so the whole list is fetched.
    const gboolean ok = e_cal_client_get_object_list_as_comps_sync(E_CAL_CLIENT(client), "#t",
                                                                   &comps, nullptr, &error);
    g_object_unref(client);
    if (!ok) {
        failed(error);
        return std::nullopt;
    }
    std::vector<ECalComponent*> out;
    // The components' references pass to the vector; only the list cells are freed below. The
    // caller must unref each component.
    for (GSList* l = comps; l; l = l->next) out.push_back(E_CAL_COMPONENT(l->data));
    g_slist_free(comps);
    return out;
}

// One part of a memo's id, its separator ":" (and "%") written as in URLs, so that no two parts
// can run into each other.
std::string idPart(std::string_view s) {
    // For example, "a:b" becomes "a%3Ab". The percent sign is escaped as well, so a part that
    // already reads "a%3Ab" becomes "a%253Ab" and stays distinct.
    std::string out;
    for (const char c : s) {
        if (c == ':')
            out += "%3A";
        else if (c == '%')
            out += "%25";
        else
            out += c;
    }
    return out;
}

double milliseconds(ICalTime* t) {
    // 0 stands for "no time", which notes() uses to fall back to the creation date.
    if (!t || i_cal_time_is_null_time(t)) return 0;
    // The service counts in seconds: 1700000000 becomes 1700000000000. The conversion to double
    // comes before the multiplication, so no integer can overflow.
    return double(i_cal_time_as_timet_with_zone(t, i_cal_timezone_get_utc_timezone())) * 1000.0;
}

}  // namespace

MemoLists::MemoLists() {
    // If the registry cannot be opened this is null, and both public methods then return empty
    // results.
    registry_ = e_source_registry_new_sync(nullptr, nullptr);
}

MemoLists::~MemoLists() {
    if (registry_) g_object_unref(registry_);
}

std::vector<Folder> MemoLists::folders() {
    std::vector<Folder> out;
    auto* reg = static_cast<ESourceRegistry*>(registry_);
    if (!reg) return out;
    GList* sources = e_source_registry_list_enabled(reg, E_SOURCE_EXTENSION_MEMO_LIST);
    sources = g_list_sort(sources, GCompareFunc(e_source_compare_by_display_name));
    for (GList* l = sources; l; l = l->next) {
        ESource* source = E_SOURCE(l->data);
        // Fetching the memos gives the count and also shows whether the list can be read. A
        // refusal is not caught here, so it ends the whole listing.
        auto list = memos(source);
        if (!list) continue;
        // Stays empty when the source has no parent or the parent is not in the registry.
        std::string account;
        if (const char* parent = e_source_get_parent(source))
            if (ESource* p = e_source_registry_ref_source(reg, parent)) {
                account = str(e_source_get_display_name(p));
                g_object_unref(p);
            }
        out.push_back({.id = "memo:" + str(e_source_get_uid(source)),
                       .name = str(e_source_get_display_name(source)),
                       .account = account,
                       .count = list->size()});
        for (auto* c : *list) g_object_unref(c);
    }
    g_list_free_full(sources, g_object_unref);
    return out;
}

std::vector<Note> MemoLists::notes(const std::string& folderId, std::string& folderName) {
    std::vector<Note> out;
    auto* reg = static_cast<ESourceRegistry*>(registry_);
    if (!reg) return out;
    // Drops the five characters of "memo:" that folders() put in front, so "memo:abc" looks up
    // "abc". The id must have at least five characters, since substr throws when the start lies
    // past the end.
    ESource* source = e_source_registry_ref_source(reg, folderId.substr(5).c_str());
    if (!source) return out;
    // The registry holds sources of other kinds too, and a uid alone does not say that it names a
    // memo list.
    if (!e_source_has_extension(source, E_SOURCE_EXTENSION_MEMO_LIST)) {
        g_object_unref(source);
        return out;
    }
    // Filled in before the memos are read, so the caller has the name even when reading them
    // fails.
    folderName = str(e_source_get_display_name(source));
    const std::string listUid = str(e_source_get_uid(source));
    auto list = memos(source);
    g_object_unref(source);
    if (!list) return out;
    for (ECalComponent* c : *list) {
        Note n;
        // The same UID can be in two lists (a list copied, a calendar imported twice), and one
        // list can hold a memo's detached instances: the list and the instance belong to the id.
        const std::string uid = str(e_cal_component_get_uid(c));
        // List "home" and uid "a:1" give "memo:home:a%3A1"; a detached instance adds its
        // recurrence id as a third part.
        n.id = "memo:" + idPart(listUid) + ":" + idPart(uid);
        if (gchar* rid = e_cal_component_get_recurid_as_string(c)) {
            if (*rid) n.id += ":" + idPart(rid);
            g_free(rid);
        }
        // This form has the uid unescaped and no list, so copies of a memo in two lists share it.
        n.formerId = "memo:" + uid;
        if (ECalComponentText* summary = e_cal_component_get_summary(c)) {
            n.title = str(e_cal_component_text_get_value(summary));
            e_cal_component_text_free(summary);
        }
        GSList* descriptions = e_cal_component_get_descriptions(c);
        // Only the first description becomes the body, though the whole list is freed.
        if (descriptions)
            n.body = str(e_cal_component_text_get_value(
                static_cast<ECalComponentText*>(descriptions->data)));
        g_slist_free_full(descriptions, GDestroyNotify(e_cal_component_text_free));
        ICalTime* modified = e_cal_component_get_last_modified(c);
        n.updated = milliseconds(modified);
        if (modified) g_object_unref(modified);
        // Without a modification time the creation time is used; if that is missing too, updated
        // stays 0.
        if (n.updated == 0) {
            ICalTime* created = e_cal_component_get_created(c);
            n.updated = milliseconds(created);
            if (created) g_object_unref(created);
        }
        out.push_back(std::move(n));
        g_object_unref(c);
    }
    return out;
}

}  // namespace velumo::notes
