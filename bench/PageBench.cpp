// The page's own work at the sizes people have, in real WebKitGTK: the files list pushed while
// Archivos is hidden and the time to its first rows once shown; the Agenda's list rendered from
// many events, beside a one-pass render of the same rows. The page runs without the host (its
// messages go nowhere). Run inside a display (scripts/bench does).

#include <benchmark/benchmark.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace velumo {
namespace {

class BarePage {
  public:
    BarePage() {
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window_), 1320, 860);
        view_ = webkit_web_view_new();
        gtk_container_add(GTK_CONTAINER(window_), view_);
        gtk_widget_show_all(window_);
        g_signal_connect(view_, "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer self) {
                             if (e == WEBKIT_LOAD_FINISHED)
                                 static_cast<BarePage*>(self)->loaded_ = true;
                         }),
                         this);
        const auto index = std::filesystem::path(VELUMO_RESOURCES_DIR) / "index.html";
        gchar* uri = g_filename_to_uri(index.c_str(), nullptr, nullptr);
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_), uri);
        g_free(uri);
        while (!loaded_) g_main_context_iteration(nullptr, TRUE);
    }
    ~BarePage() { gtk_widget_destroy(window_); }
    BarePage(const BarePage&) = delete;
    BarePage& operator=(const BarePage&) = delete;

    // The script's value as a string.
    std::string run(const std::string& script) {
        struct Call {
            bool done = false;
            std::string value;
        } call;
        webkit_web_view_evaluate_javascript(
            WEBKIT_WEB_VIEW(view_), script.c_str(), -1, nullptr, nullptr, nullptr,
            +[](GObject* view, GAsyncResult* result, gpointer data) {
                auto* c = static_cast<Call*>(data);
                GError* error = nullptr;
                JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view),
                                                                         result, &error);
                if (v) {
                    gchar* s = jsc_value_to_string(v);
                    c->value = s;
                    g_free(s);
                    g_object_unref(v);
                } else {
                    c->value = std::string("error: ") + error->message;
                    g_error_free(error);
                }
                c->done = true;
            },
            &call);
        while (!call.done) g_main_context_iteration(nullptr, TRUE);
        return call.value;
    }

  private:
    GtkWidget* window_ = nullptr;
    GtkWidget* view_ = nullptr;
    bool loaded_ = false;
};

BarePage& page() {
    static BarePage p;
    return p;
}

// Two numbers the page measured, "a b".
std::pair<double, double> measured(benchmark::State& state, const std::string& script) {
    double a = 0, b = 0;
    const std::string out = page().run(script);
    if (std::sscanf(out.c_str(), "%lf %lf", &a, &b) != 2) state.SkipWithError(out.c_str());
    return {a, b};
}

// The files list: the push while Archivos is hidden, and Archivos shown to its first rows laid
// out. Its floor is 0 for the push (nothing to show) and a page of rows for the first rows.
void BM_PageFilesList(benchmark::State& state) {
    const auto n = std::to_string(state.range(0));
    double push = 0;
    for (auto _ : state) {
        const auto [pushed, shown] = measured(state, R"JS((() => {
            const list = [];
            for (let i = 0; i < )JS" + n + R"JS(; i++)
              list.push({name: `documento-${i}-${Math.random()}.pdf`, size: 1000 + i, mod: 1766300000000 + i,
                         text: 'Factura de la luz, importe total 62,40 €'});
            show('agenda');
            const t0 = performance.now();
            window.velumoNative({files: list, filesDir: '~/Archivos', filesCustom: false, filesBusy: 0});
            const t1 = performance.now();
            show('archivos');
            document.getElementById('files').getBoundingClientRect();
            return `${t1 - t0} ${performance.now() - t1}`; })())JS");
        push += pushed;
        state.SetIterationTime(shown / 1000);
    }
    state.counters["push_hidden_ms"] = push / state.iterations();
}
BENCHMARK(BM_PageFilesList)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

// The longest the page's main thread goes without running a timer, while the host's push of the
// files list (the script as the host writes it: parsing it is part of the page's work) arrives
// with Archivos hidden. Its floor is 0 (nothing to show); a timer every millisecond sees it.
void BM_PageFilesPushHidden(benchmark::State& state) {
    const int n = int(state.range(0));
    std::string push = "window.velumoNative({\"files\":[";
    for (int i = 0; i < n; ++i) {
        char entry[200];
        std::snprintf(entry, sizeof entry,
                      "%s{\"name\":\"Documento de trabajo %05d.pdf\",\"size\":%d,\"mod\":%.1f,"
                      "\"text\":\"Factura de la luz, importe total 62,40\"}",
                      i ? "," : "", i, 1000 + i, 1766300000000.0 + i);
        push += entry;
    }
    push += "],\"filesDir\":\"~/Archivos\",\"filesCustom\":false,\"filesBusy\":0})";
    std::vector<double> gaps;
    for (auto _ : state) {
        page().run(R"JS((() => {
            show('agenda');
            window.__gap = 0; window.__last = performance.now();
            window.__tick = setInterval(() => { const t = performance.now(); __gap = Math.max(__gap, t - __last); __last = t; }, 1);
            return 'ok'; })())JS");
        page().run(push);
        // A few ticks after the push, so that the one after it has counted the gap.
        page().run("window.__ticks = 0; window.__count = setInterval(() => __ticks++, 1); 'ok'");
        while (std::stoi(page().run("__ticks")) < 5) g_main_context_iteration(nullptr, FALSE);
        double gap = 0;
        std::sscanf(
            page().run("clearInterval(__tick); clearInterval(__count); String(__gap)").c_str(),
            "%lf", &gap);
        gaps.push_back(gap);
        state.SetIterationTime(gap / 1000);
    }
    std::sort(gaps.begin(), gaps.end());
    state.counters["longest_task_ms_max"] = gaps.back();
    state.counters["longest_task_ms_median"] = gaps[gaps.size() / 2];
}
BENCHMARK(BM_PageFilesPushHidden)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

// The Agenda's list from `n` events over the next 90 days, and its floor: the same rows made in
// one pass over the events sorted once, into the same box, laid out too.
void BM_PageAgendaRender(benchmark::State& state) {
    const auto n = std::to_string(state.range(0));
    page().run(R"JS((() => {
        const events = [];
        for (let i = 0; i < )JS" +
               n + R"JS(; i++) {
          const date = addDays(today(), i % 90), hour = String(8 + (i % 10)).padStart(2, '0');
          events.push({id: 'e' + i, eid: 'e' + i, title: 'Reunión ' + i, date, time: hour + ':00', hours: 1,
                       place: i % 3 ? '' : 'Sala 2', cal: 'Trabajo', color: '#8e44ad', calId: 'c', writable: true, rid: ''});
        }
        window.__events = events; show('agenda'); return 'ok'; })())JS");
    double ratio = 0, floor = 0;
    for (auto _ : state) {
        const auto [render, once] = measured(state, R"JS((() => {
            agenda = {events: window.__events, reminders: [], calendars: []}; birthdays = [];
            const box = document.getElementById('events');
            const t0 = performance.now();
            renderAgenda();
            box.getBoundingClientRect();
            const t1 = performance.now();
            box.replaceChildren();
            const sorted = window.__events.map((e) => [e.date + 'T' + e.time, e]).sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0)).map((p) => p[1]);
            let day = null, list = null, shown = 0;
            for (const e of sorted) {
              if (shown >= 80) break;
              if (e.date !== day) {
                day = e.date; list = el('ul', {className: 'list'});
                box.append(el('li', {className: 'day'}, el('h3', {textContent: dayLabel(day)}), list));
              }
              list.append(el('li', {className: 'event'}, el('span', {className: 'dot', style: `background:${e.color}`}),
                el('button', {type: 'button', className: 'link grow', textContent: e.title}),
                el('span', {className: 'meta', textContent: e.time + ' · ' + e.place})));
              shown++;
            }
            box.getBoundingClientRect();
            return `${t1 - t0} ${performance.now() - t1}`; })())JS");
        state.SetIterationTime(render / 1000);
        floor += once;
        ratio += once > 0 ? render / once : 0;
    }
    state.counters["one_pass_ms"] = floor / state.iterations();
    state.counters["ratio"] = ratio / state.iterations();
}
BENCHMARK(BM_PageAgendaRender)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

}  // namespace
}  // namespace velumo

int main(int argc, char** argv) {
    gdk_set_allowed_backends("x11,*");
    gtk_init(&argc, &argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
