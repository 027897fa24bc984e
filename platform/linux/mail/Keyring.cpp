#include "platform/linux/mail/Keyring.h"

#include <libedataserver/libedataserver.h>
#include <libsecret/secret.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/linux/base/GlibWorker.h"

namespace velumo {

namespace {

const SecretSchema* ownSchema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.velumo.Correo";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

// A secret the keyring handed over, copied out and wiped, so that freed memory keeps no copy.
std::optional<std::string> taken(gchar* secret) {
    if (!secret) return std::nullopt;
    std::string out = secret;
    std::memset(secret, 0, std::strlen(secret));
    g_free(secret);
    return out;
}

constexpr std::chrono::milliseconds kPollEvery{20};

}  // namespace

// One call, from its start on the keyring thread until its answer. The caller may stop waiting
// first; the call then stays in `pending_` until the keyring finishes it (or the keyring goes).
// A call is never cancelled: cancelling takes its unlock prompt away, and gnome-keyring 42 ends
// itself when that happens (the person's keyring would be gone, and come back locked). Left
// alone, the prompt stays for the person to answer, and the next call gets what it unlocked.
struct Keyring::Call {
    explicit Call(Keyring& k) : keyring(k) {}
    ~Call() {
        if (value) std::fill(value->begin(), value->end(), '\0');
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    // Keyring thread, once; `this` may be gone when it returns.
    void finish(std::optional<std::string> answer) {
        {
            std::lock_guard lock(mutex);
            value = std::move(answer);
            done = true;
        }
        answered.notify_all();
        keyring.forget(this);
    }

    Keyring& keyring;
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;                 // under `mutex`
    std::optional<std::string> value;  // under `mutex`
};

Keyring::Keyring(std::chrono::milliseconds limit)
    : limit_(limit), worker_(std::make_unique<GlibWorker>("velumo.llavero")) {}

// The calls the keyring has not answered are let go once the thread has ended, since only it
// could still finish them.
Keyring::~Keyring() = default;

void Keyring::forget(Call* call) {
    std::erase_if(pending_, [call](const auto& held) { return held.get() == call; });
}

std::optional<std::string> Keyring::ask(std::function<void(Call&)> start, const GiveUp& giveUp) {
    if (giveUp && giveUp()) return std::nullopt;
    auto call = std::make_shared<Call>(*this);
    worker_->invoke([this, call, start = std::move(start)] {
        pending_.push_back(call);
        start(*call);
    });
    const auto deadline = std::chrono::steady_clock::now() + limit_;
    std::unique_lock lock(call->mutex);
    while (!call->done) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline || (giveUp && giveUp())) break;
        call->answered.wait_for(
            lock, std::min<std::chrono::steady_clock::duration>(kPollEvery, deadline - now));
    }
    return call->done ? std::exchange(call->value, std::nullopt) : std::nullopt;
}

std::optional<std::string> Keyring::password(const std::string& account, const GiveUp& giveUp) {
    return ask(
        [account](Call& call) {
            secret_password_lookup(
                ownSchema(), nullptr,
                [](GObject*, GAsyncResult* result, gpointer data) {
                    GError* error = nullptr;
                    gchar* secret = secret_password_lookup_finish(result, &error);
                    if (error) g_error_free(error);
                    static_cast<Call*>(data)->finish(taken(secret));
                },
                &call, "account", account.c_str(), nullptr);
        },
        giveUp);
}

bool Keyring::store(const std::string& account, const std::string& label,
                    const std::string& password, const GiveUp& giveUp) {
    struct Wiped {
        std::string s;
        ~Wiped() { std::fill(s.begin(), s.end(), '\0'); }
    };
    auto secret = std::make_shared<Wiped>(Wiped{password});
    return ask(
               [account, label, secret](Call& call) {
                   secret_password_store(
                       ownSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret->s.c_str(),
                       nullptr,
                       [](GObject*, GAsyncResult* result, gpointer data) {
                           GError* error = nullptr;
                           const bool stored = secret_password_store_finish(result, &error);
                           if (error) g_error_free(error);
                           static_cast<Call*>(data)->finish(stored ? std::optional<std::string>("")
                                                                   : std::nullopt);
                       },
                       &call, "account", account.c_str(), nullptr);
               },
               giveUp)
        .has_value();
}

void Keyring::clear(const std::string& account, const GiveUp& giveUp) {
    ask(
        [account](Call& call) {
            secret_password_clear(
                ownSchema(), nullptr,
                [](GObject*, GAsyncResult* result, gpointer data) {
                    GError* error = nullptr;
                    secret_password_clear_finish(result, &error);
                    if (error) g_error_free(error);
                    static_cast<Call*>(data)->finish("");
                },
                &call, "account", account.c_str(), nullptr);
        },
        giveUp);
}

std::optional<std::string> Keyring::sourceSecret(ESource* source, bool oauth2,
                                                 const GiveUp& giveUp) {
    // The call holds the source while it runs.
    std::shared_ptr<ESource> held(E_SOURCE(g_object_ref(source)), g_object_unref);
    return ask(
        [held, oauth2](Call& call) {
            if (oauth2)
                e_source_get_oauth2_access_token(
                    held.get(), nullptr,
                    [](GObject* object, GAsyncResult* result, gpointer data) {
                        GError* error = nullptr;
                        gchar* token = nullptr;
                        if (!e_source_get_oauth2_access_token_finish(E_SOURCE(object), result,
                                                                     &token, nullptr, &error))
                            g_free(std::exchange(token, nullptr));
                        if (error) g_error_free(error);
                        static_cast<Call*>(data)->finish(taken(token));
                    },
                    &call);
            else
                e_source_lookup_password(
                    held.get(), nullptr,
                    [](GObject* object, GAsyncResult* result, gpointer data) {
                        GError* error = nullptr;
                        gchar* password = nullptr;
                        if (!e_source_lookup_password_finish(E_SOURCE(object), result, &password,
                                                             &error))
                            g_free(std::exchange(password, nullptr));
                        if (error) g_error_free(error);
                        static_cast<Call*>(data)->finish(taken(password));
                    },
                    &call);
        },
        giveUp);
}

}  // namespace velumo
