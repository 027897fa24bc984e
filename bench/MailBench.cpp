// mailList over 3 accounts × 60 messages against a local Dovecot (TLS, keyring in the private
// session), beside the same FETCH done by curl over IMAP in the same run (3 curl processes at
// once, as Velumo asks the accounts at once). Counters: round trips per account. With kept
// connections the floor is curl's FETCH on a connection it reuses, timed by curl itself, taken
// between Velumo's iterations so that both see the same load.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/XdgDirs.h"
#include "mail/Mail.h"
#include "platform/linux/mail/ImapMailStore.h"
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

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// What Velumo fetches of each message, and what a bare listing would (without the date received).
constexpr const char* kListItems = "(UID FLAGS INTERNALDATE ENVELOPE)";
constexpr const char* kEnvelopeItems = "(UID FLAGS ENVELOPE)";

// curl, one process per account at once, each fetching `items` of the same range `1 + reused`
// times in one run: the first signs in and selects the inbox, the others reuse that connection.
// For each reused fetch, the slowest account's time (curl's own `time_total`), in ms.
std::vector<double> curlReusedFetches(const char* items, int reused) {
    const std::string url =
        " 'imaps://127.0.0.1:" + std::to_string(world().server.imapsPort) + "/INBOX'";
    std::string cmd;
    for (int a = 0; a < kAccounts; ++a) {
        cmd += "(curl -s --cacert '" + world().server.ca().string() + "' -u u" + std::to_string(a) +
               ":clave -X 'FETCH 1:" + std::to_string(kMessages) + " " + items + "' -w '" +
               std::to_string(a) + " %{time_total}\\n'";
        for (int k = 0; k <= reused; ++k) cmd += url + " -o /dev/null";
        cmd += ") & ";
    }
    cmd += "wait";
    std::vector<std::vector<double>> times(kAccounts);
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char line[128];
        while (std::fgets(line, sizeof line, p)) {
            int account = -1;
            double seconds = 0;
            if (std::sscanf(line, "%d %lf", &account, &seconds) == 2 && account >= 0 &&
                account < kAccounts)
                times[size_t(account)].push_back(seconds * 1000);
        }
        ::pclose(p);
    }
    std::vector<double> out;
    for (int k = 1; k <= reused; ++k) {
        double slowest = 0;
        for (const auto& t : times) {
            if (t.size() != size_t(reused) + 1) return {};
            slowest = std::max(slowest, t[size_t(k)]);
        }
        out.push_back(slowest);
    }
    return out;
}

// Connections kept from one request to the next, as in the running program; curl's reused
// connections between iterations, fetching the same items as Velumo (the floor), and the
// envelopes alone. Manual time: Velumo's request only.
void BM_MailListKeptConnections(benchmark::State& state) {
    auto store = world().store();
    store->inboxes(kMessages, {});
    const size_t before = store->commandsSent();
    size_t records = 0;
    std::vector<double> velumo, curl, envelopes;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto value = Mail::listValue(store->inboxes(kMessages, {}), kMessages);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        velumo.push_back(took.count() * 1000);
        records = value.at("list").as_array().size();
        const auto floor = curlReusedFetches(kListItems, 2);
        const auto bare = curlReusedFetches(kEnvelopeItems, 2);
        if (floor.empty() || bare.empty()) state.SkipWithError("curl failed");
        curl.insert(curl.end(), floor.begin(), floor.end());
        envelopes.insert(envelopes.end(), bare.begin(), bare.end());
    }
    report(state, *store, before, records);
    state.counters["velumo_median_ms"] = median(velumo);
    state.counters["curl_reused_median_ms"] = median(curl);
    state.counters["ratio"] = median(curl) > 0 ? median(velumo) / median(curl) : 0;
    state.counters["curl_envelopes_median_ms"] = median(envelopes);
    state.counters["ratio_to_envelopes"] =
        median(envelopes) > 0 ? median(velumo) / median(envelopes) : 0;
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
               "/INBOX' -X 'FETCH 1:" + std::to_string(kMessages) + " " + kListItems +
               "' >/dev/null & ";
    cmd += "wait";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("curl failed");
}

BENCHMARK(BM_MailListKeptConnections)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_MailListNewConnections)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlSameFetch)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace velumo

BENCHMARK_MAIN();
