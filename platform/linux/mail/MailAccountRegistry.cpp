#include "platform/linux/mail/MailAccountRegistry.h"

#include <libedataserver/libedataserver.h>

#include <algorithm>
#include <boost/json.hpp>

#include "core/AtomicFile.h"
#include "core/Json.h"
#include "core/Uuid.h"
#include "platform/linux/eds/EdsRegistry.h"

namespace velumo {

namespace bj = boost::json;

namespace {

constexpr const char* kManagerEvolution = "Evolution";
constexpr const char* kManagerOnlineAccounts = "Cuentas en línea";

std::string str(const char* s) {
    return s ? s : "";
}

// Authentication methods that sign in with an OAuth 2 token (the online-accounts service's and
// Evolution's own).
bool isOAuth2(const std::string& method) {
    static const char* const methods[] = {"XOAUTH2", "OAuth2", "Google", "Outlook", "Yahoo"};
    return std::any_of(std::begin(methods), std::end(methods),
                       [&](const char* m) { return g_ascii_strcasecmp(m, method.c_str()) == 0; });
}

struct SourceList {
    GList* list;
    ~SourceList() { g_list_free_full(list, g_object_unref); }
};

}  // namespace

struct MailAccountRegistry::Desktop {
    std::string uid;
    ImapEndpoint endpoint;
    DesktopMailAccount shown;
};

MailAccountRegistry::MailAccountRegistry(std::filesystem::path ownAccountsFile,
                                         std::chrono::milliseconds keyringLimit)
    : ownFile_(std::move(ownAccountsFile)),
      context_(g_main_context_new()),
      keyring_(keyringLimit) {}

MailAccountRegistry::~MailAccountRegistry() {
    auto* context = static_cast<GMainContext*>(context_);
    if (registry_) {
        g_main_context_push_thread_default(context);
        releaseSourceRegistry(static_cast<ESourceRegistry*>(registry_));
        g_main_context_pop_thread_default(context);
    }
    g_main_context_unref(context);
}

void* MailAccountRegistry::registry() {
    std::lock_guard lock(mutex_);
    if (!registryTried_) {
        registryTried_ = true;
        GError* error = nullptr;
        auto* context = static_cast<GMainContext*>(context_);
        g_main_context_push_thread_default(context);
        registry_ = e_source_registry_new_sync(nullptr, &error);
        g_main_context_pop_thread_default(context);
        if (error) g_error_free(error);
    }
    return registry_;
}

std::vector<MailAccountRegistry::Desktop> MailAccountRegistry::desktop() {
    auto* reg = static_cast<ESourceRegistry*>(registry());
    std::vector<Desktop> out;
    if (!reg) return out;
    SourceList sources{e_source_registry_list_sources(reg, E_SOURCE_EXTENSION_MAIL_ACCOUNT)};
    sources.list = g_list_sort(sources.list, GCompareFunc(e_source_compare_by_display_name));
    for (GList* l = sources.list; l; l = l->next) {
        ESource* source = E_SOURCE(l->data);
        auto* account =
            E_SOURCE_MAIL_ACCOUNT(e_source_get_extension(source, E_SOURCE_EXTENSION_MAIL_ACCOUNT));
        const std::string backend =
            str(e_source_backend_get_backend_name(E_SOURCE_BACKEND(account)));
        if (backend != "imapx" && backend != "imap") continue;

        Desktop d;
        d.uid = str(e_source_get_uid(source));
        ImapEndpoint& e = d.endpoint;
        e.key = "eds:" + d.uid;
        e.account = {.name = str(e_source_get_display_name(source)), .type = "imap"};
        if (e_source_has_extension(source, E_SOURCE_EXTENSION_AUTHENTICATION)) {
            auto* auth = E_SOURCE_AUTHENTICATION(
                e_source_get_extension(source, E_SOURCE_EXTENSION_AUTHENTICATION));
            e.host = str(e_source_authentication_get_host(auth));
            e.port = e_source_authentication_get_port(auth);
            e.user = str(e_source_authentication_get_user(auth));
            e.oauth2 = isOAuth2(str(e_source_authentication_get_method(auth)));
        }
        std::string security = "starttls-on-standard-port";
        if (e_source_has_extension(source, E_SOURCE_EXTENSION_SECURITY))
            security = str(e_source_security_get_method(
                E_SOURCE_SECURITY(e_source_get_extension(source, E_SOURCE_EXTENSION_SECURITY))));
        // An account set up without encryption still gets it: STARTTLS, required.
        e.implicitTls = security == "ssl-on-alternate-port";
        if (e.port <= 0) e.port = e.implicitTls ? 993 : 143;
        e.account.server = e.host;

        // The addresses are the identity's: its own, then its aliases.
        const std::string identityUid = str(e_source_mail_account_get_identity_uid(account));
        if (ESource* identity = identityUid.empty()
                                    ? nullptr
                                    : e_source_registry_ref_source(reg, identityUid.c_str())) {
            if (e_source_has_extension(identity, E_SOURCE_EXTENSION_MAIL_IDENTITY)) {
                auto* id = E_SOURCE_MAIL_IDENTITY(
                    e_source_get_extension(identity, E_SOURCE_EXTENSION_MAIL_IDENTITY));
                if (const std::string address = str(e_source_mail_identity_get_address(id));
                    !address.empty())
                    e.account.emails.push_back(address);
                if (GHashTable* aliases = e_source_mail_identity_get_aliases_as_hash_table(id)) {
                    GHashTableIter it;
                    gpointer key = nullptr;
                    g_hash_table_iter_init(&it, aliases);
                    std::vector<std::string> more;
                    while (g_hash_table_iter_next(&it, &key, nullptr))
                        more.push_back(str(static_cast<const char*>(key)));
                    std::sort(more.begin(), more.end());
                    for (auto& a : more)
                        if (std::find(e.account.emails.begin(), e.account.emails.end(), a) ==
                            e.account.emails.end())
                            e.account.emails.push_back(std::move(a));
                    g_hash_table_destroy(aliases);
                }
            }
            g_object_unref(identity);
        }

        bool online = e_source_has_extension(source, E_SOURCE_EXTENSION_GOA);
        if (const char* parentUid = e_source_get_parent(source); !online && parentUid) {
            if (ESource* parent = e_source_registry_ref_source(reg, parentUid)) {
                online = e_source_has_extension(parent, E_SOURCE_EXTENSION_GOA);
                g_object_unref(parent);
            }
        }
        d.shown = {.name = e.account.name,
                   .host = e.host,
                   .user = e.user,
                   .manager = online ? kManagerOnlineAccounts : kManagerEvolution,
                   .enabled = bool(e_source_registry_check_enabled(reg, source))};
        out.push_back(std::move(d));
    }
    return out;
}

std::vector<MailAccountSettings> MailAccountRegistry::readOwn() const {
    std::vector<MailAccountSettings> out;
    const auto text = readFile(ownFile_);
    if (!text) return out;
    const auto doc = json::parse(*text);
    if (!doc || !doc->is_object()) return out;
    const bj::value* list = doc->as_object().if_contains("accounts");
    if (!list || !list->is_array()) return out;
    for (const auto& v : list->as_array()) {
        if (!v.is_object()) continue;
        const auto& o = v.as_object();
        auto text = [&](const char* key) {
            const bj::value* f = o.if_contains(key);
            return f && f->is_string() ? std::string(f->as_string()) : std::string();
        };
        MailAccountSettings a;
        a.id = text("id");
        a.name = text("name");
        a.host = text("host");
        a.user = text("user");
        a.security = text("security") == "starttls" ? "starttls" : "tls";
        if (const bj::value* p = o.if_contains("port"); p && p->is_int64())
            a.port = int(std::clamp<int64_t>(p->as_int64(), 0, 65535));
        if (const bj::value* en = o.if_contains("enabled"); en && en->is_bool())
            a.enabled = en->as_bool();
        if (const bj::value* em = o.if_contains("emails"); em && em->is_array())
            for (const auto& e : em->as_array())
                if (e.is_string()) a.emails.emplace_back(e.as_string());
        if (a.id.empty() || a.host.empty()) continue;
        out.push_back(std::move(a));
    }
    return out;
}

std::string MailAccountRegistry::writeOwn(const std::vector<MailAccountSettings>& accounts) const {
    bj::array list;
    for (const auto& a : accounts) {
        list.push_back({{"id", a.id},
                        {"name", a.name},
                        {"emails", json::stringArray(a.emails)},
                        {"host", a.host},
                        {"port", a.port},
                        {"security", a.security},
                        {"user", a.user},
                        {"enabled", a.enabled}});
    }
    makePrivateFolder(ownFile_.parent_path());
    if (atomicWrite(ownFile_, bj::serialize(bj::object{{"accounts", std::move(list)}}),
                    Access::ownerOnly))
        return "No se han podido guardar las cuentas de correo";
    return "";
}

std::vector<ImapEndpoint> MailAccountRegistry::enabled() {
    std::vector<ImapEndpoint> out;
    for (auto& d : desktop())
        if (d.shown.enabled) out.push_back(std::move(d.endpoint));
    std::vector<MailAccountSettings> own;
    {
        std::lock_guard lock(mutex_);
        own = readOwn();
    }
    for (auto& a : own) {
        if (!a.enabled) continue;
        out.push_back(
            {.key = "own:" + a.id,
             .account = {.name = a.name, .emails = a.emails, .server = a.host, .type = "imap"},
             .host = a.host,
             .port = a.port,
             .implicitTls = a.security != "starttls",
             .user = a.user});
    }
    return out;
}

std::optional<std::string> MailAccountRegistry::secret(const ImapEndpoint& e,
                                                       const GiveUp& giveUp) {
    if (e.key.starts_with("own:")) return keyring_.password(e.key.substr(4), giveUp);
    auto* reg = static_cast<ESourceRegistry*>(registry());
    ESource* source = reg ? e_source_registry_ref_source(reg, e.key.substr(4).c_str()) : nullptr;
    if (!source) return std::nullopt;
    auto out = keyring_.sourceSecret(source, e.oauth2, giveUp);
    g_object_unref(source);
    return out;
}

std::vector<DesktopMailAccount> MailAccountRegistry::desktopAccounts() {
    std::vector<DesktopMailAccount> out;
    for (auto& d : desktop()) out.push_back(std::move(d.shown));
    return out;
}

std::vector<MailAccountSettings> MailAccountRegistry::ownAccounts() {
    std::lock_guard lock(mutex_);
    return readOwn();
}

MailStore::Saved MailAccountRegistry::save(MailAccountSettings account,
                                           const std::optional<std::string>& password,
                                           const GiveUp& giveUp) {
    if (account.id.empty()) account.id = uuid::lower();
    // The keyring is asked without holding the file: the other accounts stay readable meanwhile.
    if (password &&
        !keyring_.store(account.id, "Velumo: correo de " + account.name, *password, giveUp))
        return {.error = "No se ha podido guardar la contraseña en el llavero"};
    std::lock_guard lock(mutex_);
    auto accounts = readOwn();
    const auto same = std::find_if(accounts.begin(), accounts.end(),
                                   [&](const auto& a) { return a.id == account.id; });
    if (same == accounts.end())
        accounts.push_back(account);
    else
        *same = account;
    if (auto error = writeOwn(accounts); !error.empty()) return {.error = error};
    return {.account = std::move(account)};
}

std::string MailAccountRegistry::remove(const std::string& id, const GiveUp& giveUp) {
    {
        std::lock_guard lock(mutex_);
        auto accounts = readOwn();
        const auto before = accounts.size();
        std::erase_if(accounts, [&](const auto& a) { return a.id == id; });
        if (accounts.size() != before)
            if (auto error = writeOwn(accounts); !error.empty()) return error;
    }
    keyring_.clear(id, giveUp);
    return "";
}

}  // namespace velumo
