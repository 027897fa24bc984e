// mailList over 3 accounts × 60 messages against a local Dovecot (TLS, keyring in the private
// session), beside the same FETCH done by curl over IMAP in the same run (3 curl processes at
// once, as Velumo asks the accounts at once). Counters: round trips (IMAP commands) per account.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "core/XdgDirs.h"
#include "mailnotes/Mail.h"
#include "platform/linux/ImapMailStore.h"
#include "tests/support/ImapServer.h"

namespace velumo {
namespace {

constexpr int kAccounts = 3;
constexpr int kMessages = 60;

struct World {
    testing::ImapServer server;
    World() {
        std::system(
            "printf velumo | gnome-keyring-daemon --unlock --components=secrets "
            ">/dev/null 2>&1");
        for (int a = 0; a < kAccounts; ++a) {
            const std::string user = "u" + std::to_string(a);
            server.addUser(user, "clave");
            for (int k = 1; k <= kMessages; ++k)
                server.deliver(user,
                               "From: =?utf-8?q?Jos=C3=A9?= <jose@example.com>\r\nTo: " + user +
                                   "@example.com\r\nSubject: Mensaje " + std::to_string(k) +
                                   "\r\nDate: Mon, 1 Dec 2025 10:" + std::to_string(10 + k % 50) +
                                   ":00 +0100\r\nMessage-ID: <" + std::to_string(k) + "." + user +
                                   "@b>\r\n\r\nCuerpo\r\n",
                               1765000000 + k);
        }
        server.start();
    }
    std::unique_ptr<ImapMailStore> store() {
        auto s = std::make_unique<ImapMailStore>(
            ImapMailStore::Options{.ownAccountsFile = xdg::configHome() / "velumo" / "correo.json",
                                   .trustAnchors = server.ca()});
        if (s->ownAccounts().empty())
            for (int a = 0; a < kAccounts; ++a)
                s->saveOwnAccount({.name = "Cuenta " + std::to_string(a),
                                   .host = "127.0.0.1",
                                   .port = server.imapsPort,
                                   .user = "u" + std::to_string(a)},
                                  std::string("clave"), {});
        return s;
    }
};

World& world() {
    static World w;
    return w;
}

void report(benchmark::State& state, const ImapMailStore& store, size_t before, size_t records) {
    state.counters["round_trips_per_account"] =
        double(store.commandsSent() - before) / double(state.iterations()) / kAccounts;
    state.counters["records"] = double(records);
}

// Connections kept from one request to the next, as in the running program.
void BM_MailListKeptConnections(benchmark::State& state) {
    auto store = world().store();
    store->inboxes(kMessages, {});
    const size_t before = store->commandsSent();
    size_t records = 0;
    for (auto _ : state) {
        const auto value = Mail::listValue(store->inboxes(kMessages, {}), kMessages);
        records = value.at("list").as_array().size();
    }
    report(state, *store, before, records);
}

// Every request on new connections: TLS, sign-in, then the same FETCH.
void BM_MailListNewConnections(benchmark::State& state) {
    size_t records = 0, commands = 0;
    for (auto _ : state) {
        auto store = world().store();
        const auto value = Mail::listValue(store->inboxes(kMessages, {}), kMessages);
        records = value.at("list").as_array().size();
        commands += store->commandsSent();
    }
    state.counters["round_trips_per_account"] =
        double(commands) / double(state.iterations()) / kAccounts;
    state.counters["records"] = double(records);
}

// curl: one process per account at once, each signing in and fetching the same range.
void BM_CurlSameFetch(benchmark::State& state) {
    world();
    std::string cmd;
    for (int a = 0; a < kAccounts; ++a)
        cmd += "curl -s --cacert '" + world().server.ca().string() + "' -u u" + std::to_string(a) +
               ":clave 'imaps://127.0.0.1:" + std::to_string(world().server.imapsPort) +
               "/INBOX' -X 'FETCH 1:" + std::to_string(kMessages) +
               " (UID FLAGS ENVELOPE)' >/dev/null & ";
    cmd += "wait";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("curl failed");
}

BENCHMARK(BM_MailListKeptConnections)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MailListNewConnections)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlSameFetch)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace velumo

BENCHMARK_MAIN();
