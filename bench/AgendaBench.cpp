// The first read of a new store and the program's first agenda after start, with 14 sources; then
// readAgenda with 5000 events over 10 more calendars and 500 tasks. On Evolution Data Server in
// the benchmark's private session (scripts/bench runs it in one).

#include <benchmark/benchmark.h>
#include <libecal/libecal.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "ProbeProcess.h"
#include "agenda/Agenda.h"
#include "platform/linux/base/GlibExecutor.h"
#include "platform/linux/eds/EdsCalendarStore.h"

namespace velumo {
namespace {

// The store answers on the main queue: the default main context, run here until the answer came.
Queue& mainQueue() {
    static GlibExecutor executor;
    return executor.main();
}
void runUntil(const bool& done) {
    while (!done) g_main_context_iteration(nullptr, TRUE);
}

ECalClient* makeSource(ESourceRegistry* registry, const std::string& name, bool tasks) {
    ESource* source = e_source_new(nullptr, nullptr, nullptr);
    e_source_set_display_name(source, name.c_str());
    e_source_set_parent(source, "local-stub");
    e_source_backend_set_backend_name(
        E_SOURCE_BACKEND(e_source_get_extension(
            source, tasks ? E_SOURCE_EXTENSION_TASK_LIST : E_SOURCE_EXTENSION_CALENDAR)),
        "local");
    e_source_registry_commit_source_sync(registry, source, nullptr, nullptr);
    for (int i = 0; i < 200; ++i) {
        ESource* found = e_source_registry_ref_source(registry, e_source_get_uid(source));
        if (found) {
            g_object_unref(found);
            break;
        }
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(10000);
    }
    EClient* c = e_cal_client_connect_sync(
        source, tasks ? E_CAL_CLIENT_SOURCE_TYPE_TASKS : E_CAL_CLIENT_SOURCE_TYPE_EVENTS, 1,
        nullptr, nullptr);
    g_object_unref(source);
    return E_CAL_CLIENT(c);
}

void fill() {
    ESourceRegistry* registry = e_source_registry_new_sync(nullptr, nullptr);
    const time_t now = time(nullptr);
    for (int cal = 0; cal < 10; ++cal) {
        ECalClient* c = makeSource(registry, "Calendario " + std::to_string(cal), false);
        GSList* comps = nullptr;
        for (int i = 0; i < 500; ++i) {
            ICalComponent* e = i_cal_component_new_vevent();
            i_cal_component_set_summary(e, ("Evento " + std::to_string(i)).c_str());
            ICalTime* start = i_cal_time_new_from_timet_with_zone(
                now + (i - 100) * 6 * 3600, FALSE, i_cal_timezone_get_utc_timezone());
            ICalTime* end = i_cal_time_clone(start);
            i_cal_time_adjust(end, 0, 1, 0, 0);
            i_cal_component_set_dtstart(e, start);
            i_cal_component_set_dtend(e, end);
            g_object_unref(start);
            g_object_unref(end);
            comps = g_slist_prepend(comps, e);
        }
        e_cal_client_create_objects_sync(c, comps, E_CAL_OPERATION_FLAG_NONE, nullptr, nullptr,
                                         nullptr);
        g_slist_free_full(comps, g_object_unref);
        g_object_unref(c);
    }
    ECalClient* t = makeSource(registry, "Tareas", true);
    GSList* tasks = nullptr;
    for (int i = 0; i < 500; ++i) {
        ICalComponent* todo = i_cal_component_new_vtodo();
        i_cal_component_set_summary(todo, ("Tarea " + std::to_string(i)).c_str());
        tasks = g_slist_prepend(tasks, todo);
    }
    e_cal_client_create_objects_sync(t, tasks, E_CAL_OPERATION_FLAG_NONE, nullptr, nullptr,
                                     nullptr);
    g_slist_free_full(tasks, g_object_unref);
    g_object_unref(t);
    g_object_unref(registry);
}

// The first read of a new store, as at start: every source connected from cold, then read; 14
// calendars and task lists with the session's own, without events (runs first).
void BM_FirstReadFromCold(benchmark::State& state) {
    const auto sources = [] {
        EdsCalendarStore store(mainQueue());
        size_t n = 0;
        bool done = false;
        store.read(std::chrono::system_clock::now(), std::chrono::system_clock::now(),
                   [&](AgendaRead read) {
                       n = read.calendars.size();
                       done = true;
                   });
        runUntil(done);
        return n;
    };
    static const bool made = [&] {
        ESourceRegistry* registry = e_source_registry_new_sync(nullptr, nullptr);
        for (size_t i = sources(); i < 14; ++i)
            g_object_unref(makeSource(registry, "Vacío " + std::to_string(i), i % 2 == 1));
        g_object_unref(registry);
        return true;
    }();
    (void)made;
    size_t count = 0;
    for (auto _ : state) {
        EdsCalendarStore store(mainQueue());
        bool done = false;
        store.read(std::chrono::system_clock::now() - std::chrono::hours(24 * 31),
                   std::chrono::system_clock::now() + std::chrono::hours(24 * 180),
                   [&](AgendaRead read) {
                       count = read.calendars.size();
                       done = true;
                   });
        runUntil(done);
    }
    state.counters["calendars"] = double(count);  // the task lists come on top
}
BENCHMARK(BM_FirstReadFromCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The program's first agenda on its page after its first ready, with the sources above: the
// calendar module loaded, every source connected, read and pushed to the page. Milliseconds as
// the start probe reports them; nullopt when no agenda came within 20 s.
std::optional<double> firstAgendaAfterReady() {
    bench::ProbeProcess p(VELUMO_START_PROBE, {{"VELUMO_PAGE_DIR", VELUMO_RESOURCES_DIR},
                                               {"VELUMO_PROBE_UNTIL", "agenda"}});
    if (p.readLine(std::chrono::seconds(60)) != "ready") return std::nullopt;
    const auto line = p.readLine(std::chrono::seconds(20));
    if (!line || !line->starts_with("agenda ")) return std::nullopt;
    return std::stod(line->substr(7));
}

void BM_FirstAgendaAfterReady(benchmark::State& state) {
    std::vector<double> all;
    for (auto _ : state) {
        const auto ms = firstAgendaAfterReady();
        if (!ms) {
            state.SkipWithError("no agenda on the page");
            return;
        }
        all.push_back(*ms);
    }
    std::sort(all.begin(), all.end());
    state.counters["ms_after_ready_median"] = all[all.size() / 2];
    state.counters["ms_after_ready_max"] = all.back();
}
BENCHMARK(BM_FirstAgendaAfterReady)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The bare client's whole run, from just before its exec to its line; nullopt when it failed.
std::optional<double> bareClientAgenda() {
    bench::ProbeProcess p(VELUMO_BARE_AGENDA_PROBE, {});
    const auto line = p.readLine(std::chrono::seconds(20));
    if (!line || !line->starts_with("agenda ")) return std::nullopt;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - p.started)
        .count();
}

// The program's first agenda after its first ready with 14 calendars and 14 task lists, beside
// a cold bare calendar client reading the same, in turn: the medians and their ratio.
void BM_FirstAgendaBesideColdBareClient(benchmark::State& state) {
    static const bool made = [] {
        ESourceRegistry* registry = e_source_registry_new_sync(nullptr, nullptr);
        for (const bool tasks : {false, true}) {
            GList* list = e_source_registry_list_enabled(
                registry, tasks ? E_SOURCE_EXTENSION_TASK_LIST : E_SOURCE_EXTENSION_CALENDAR);
            for (unsigned i = g_list_length(list); i < 14; ++i)
                g_object_unref(makeSource(
                    registry, (tasks ? "Lista " : "Calendario vacío ") + std::to_string(i), tasks));
            g_list_free_full(list, g_object_unref);
        }
        g_object_unref(registry);
        return true;
    }();
    (void)made;
    std::vector<double> velumo, bare, ratios;
    for (auto _ : state) {
        const auto v = firstAgendaAfterReady();
        const auto b = bareClientAgenda();
        if (!v || !b) {
            state.SkipWithError(v ? "the bare client failed" : "no agenda on the page");
            return;
        }
        velumo.push_back(*v), bare.push_back(*b), ratios.push_back(*v / *b);
    }
    const auto median = [](std::vector<double> x) {
        std::sort(x.begin(), x.end());
        return x[x.size() / 2];
    };
    state.counters["velumo_ms_after_ready"] = median(velumo);
    state.counters["bare_ms"] = median(bare);
    state.counters["ratio_median"] = median(ratios);
    state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
}
BENCHMARK(BM_FirstAgendaBesideColdBareClient)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(7);

void BM_ReadAgenda5000Events500Tasks(benchmark::State& state) {
    static const bool filled = (fill(), true);
    (void)filled;
    EdsCalendarStore store(mainQueue());
    size_t events = 0;
    for (auto _ : state) {
        bool done = false;
        store.read(std::chrono::system_clock::now() - std::chrono::hours(24 * 31),
                   std::chrono::system_clock::now() + std::chrono::hours(24 * 180),
                   [&](AgendaRead read) {
                       events = read.events.size();
                       benchmark::DoNotOptimize(Agenda::snapshot(read));
                       done = true;
                   });
        runUntil(done);
    }
    state.counters["events"] = double(events);
}
BENCHMARK(BM_ReadAgenda5000Events500Tasks)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace
}  // namespace velumo

BENCHMARK_MAIN();
