// The bundled page in the real host, driven as a person would: typing a task, saving a file,
// opening the panel. With VELUMO_SCREENSHOTS set to a folder, screenshots of the main page and of
// the panel in both themes are written there (make screenshots).

#include <array>
#include <fstream>

#include "app/App.h"
#include "app/MainMenu.h"
#include "core/AtomicFile.h"
#include "core/Base64.h"
#include "core/Json.h"
#include "core/Url.h"
#include "menubar/MenuBar.h"
#include "platform/linux/base/GlibExecutor.h"
#include "platform/linux/desktop/DesktopServices.h"
#include "platform/linux/webkit/GtkPanel.h"
#include "platform/linux/webkit/WebKitView.h"
#include "store/DataFolder.h"
#include "tests/fakes/FakeDesktop.h"
#include "tests/fakes/FakePlatform.h"
#include "tests/fakes/FakeShell.h"
#include "tests/fakes/MemorySettings.h"
#include "tests/integration/AppPage.h"
#include "tests/integration/WebKitHarness.h"

namespace velumo {
namespace {

using namespace std::chrono_literals;
using testing::runFor;
using testing::runUntil;
namespace fs = std::filesystem;

// A plain window for the main web view, so that the page is laid out and can be photographed.
class TestMainWindow final : public MainWindow {
  public:
    TestMainWindow() : window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)) {
        gtk_window_set_default_size(GTK_WINDOW(window_), 1200, 780);
        gtk_window_move(GTK_WINDOW(window_), 0, 0);
    }
    ~TestMainWindow() override { gtk_widget_destroy(window_); }
    void setContent(WebView& view) override {
        gtk_container_add(GTK_CONTAINER(window_), static_cast<WebKitView&>(view).widget());
    }
    void open() override { gtk_widget_show_all(window_); }
    void present() override { gtk_widget_show_all(window_); }
    void hide() override { gtk_widget_hide(window_); }
    void minimize() override {}
    bool visible() const override { return gtk_widget_get_visible(window_); }
    void editingCommand(EditingCommand) override {}
    void setSkipTaskbar(bool) override {}
    void setTitleNote(const std::string&) override {}
    GtkWidget* widget() const { return window_; }

  private:
    GtkWidget* window_;
};

class TestWindows final : public Windows {
  public:
    std::unique_ptr<MainWindow> createMainWindow(const MainWindowSpec&) override {
        auto w = std::make_unique<TestMainWindow>();
        main = w.get();
        return w;
    }
    TestMainWindow* main = nullptr;
};

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// "Another program" in the same X display: a small window that drags local files, as a file
// manager would (text/uri-list), when a button is held on it and moved.
class DragSource {
  public:
    explicit DragSource(const std::vector<fs::path>& files)
        : window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)) {
        for (const auto& f : files) uris_.push_back(url::fromPath(f));
        gtk_window_set_title(GTK_WINDOW(window_), "Archivos de otro programa");
        gtk_window_set_default_size(GTK_WINDOW(window_), 160, 100);
        gtk_window_move(GTK_WINDOW(window_), 1500, 100);
        GtkWidget* area = gtk_event_box_new();
        gtk_container_add(GTK_CONTAINER(window_), area);
        gtk_drag_source_set(area, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
        gtk_drag_source_add_uri_targets(area);
        g_signal_connect(area, "drag-begin",
                         G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer d) {
                             static_cast<DragSource*>(d)->began_ = true;
                         }),
                         this);
        g_signal_connect(area, "drag-data-get",
                         G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint,
                                        guint, gpointer d) {
                             auto* self = static_cast<DragSource*>(d);
                             std::vector<gchar*> list;
                             for (auto& u : self->uris_) list.push_back(u.data());
                             list.push_back(nullptr);
                             gtk_selection_data_set_uris(data, list.data());
                         }),
                         this);
        g_signal_connect(area, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer d) {
                             static_cast<DragSource*>(d)->ended_ = true;
                         }),
                         this);
        // Mapped by the X server, not only asked to be: the pointer comes from another client.
        g_signal_connect(window_, "map-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer d) -> gboolean {
                             static_cast<DragSource*>(d)->mapped_ = true;
                             return FALSE;
                         }),
                         this);
        gtk_widget_show_all(window_);
    }
    ~DragSource() { gtk_widget_destroy(window_); }

    // Presses on this window, drags to (x, y) of the screen, moves there until `taken` says the
    // place under the pointer takes the drag, and lets go. The pointer moves through the X server,
    // as a person's hand would.
    void dropAt(int x, int y, const std::function<bool()>& taken) {
        ASSERT_TRUE(runUntil([&] { return mapped_; }));
        int sx = 0, sy = 0;
        gdk_window_get_origin(gtk_widget_get_window(window_), &sx, &sy);
        ASSERT_EQ(xdotool("mousemove --sync " + point(sx + 40, sy + 40) + " mousedown 1"), 0);
        ASSERT_EQ(xdotool("mousemove --sync " + point(sx + 70, sy + 60)), 0);
        ASSERT_TRUE(runUntil([&] { return began_; })) << "the drag did not start";
        // Each move is one more dragover in the page (a move onto the point the pointer is at
        // would wait for a motion that never comes); the pointer moves again until the page
        // takes the drag.
        int move = 0;
        auto nextMove = std::chrono::steady_clock::now();
        ASSERT_TRUE(runUntil([&] {
            if (taken()) return true;
            if (std::chrono::steady_clock::now() >= nextMove) {
                EXPECT_EQ(xdotool("mousemove --sync " + point(x + move++ % 2, y)), 0);
                nextMove = std::chrono::steady_clock::now() + 500ms;
            }
            return false;
        })) << "the place under the pointer did not take the drag";
        ASSERT_EQ(xdotool("mouseup 1"), 0);
        ASSERT_TRUE(runUntil([&] { return ended_; })) << "the drag did not end";
    }

  private:
    static std::string point(int x, int y) { return std::to_string(x) + " " + std::to_string(y); }
    static int xdotool(const std::string& args) { return std::system(("xdotool " + args).c_str()); }

    GtkWidget* window_;
    std::vector<std::string> uris_;
    bool mapped_ = false;
    bool began_ = false;
    bool ended_ = false;
};

// The program as at launch, on the bundled page; restart() ends it as at quit and starts anew.
class PageTest : public ::testing::Test {
  protected:
    PageTest() {
        fs::remove_all(dataFolderURL());
        testing::WebKitHarness::factory();
        start();
    }
    ~PageTest() override { app.reset(); }

    void start() {
        app = std::make_unique<App>(platform,
                                    AppConfig{.pageFolder = VELUMO_SOURCE_DIR "/resources"});
        application.run(*app, mainMenu());
        ASSERT_TRUE(runUntil([&] { return app->ready(); }));
        ASSERT_TRUE(runUntil([&] { return evaluate(Page::mini, "typeof ready") == "boolean"; }));
    }
    void restart() {
        app->willTerminate();
        app.reset();
        statusItem.remove();  // the item goes with its process
        start();
    }

    WebKitView& view(Page p) { return *static_cast<WebKitView*>(app->webView(p)); }
    std::optional<std::string> evaluate(Page p, const std::string& script) {
        bool done = false;
        std::optional<std::string> result;
        view(p).evaluate(script, [&](auto r) {
            result = r;
            done = true;
        });
        runUntil([&] { return done; });
        return result;
    }
    // Types into a field and presses Enter, as the keyboard would.
    void type(Page p, const char* field, const std::string& text) {
        evaluate(p, std::string("(() => { const i = document.getElementById('") + field +
                        "'); i.focus(); i.value = " + json::compact(boost::json::string(text)) +
                        "; i.form.requestSubmit(); return 'ok'; })()");
    }
    void showSection(const std::string& section) {
        testing::showSection(
            [&](const std::string& js) { return evaluate(Page::main, js).value_or(""); }, section);
    }
    std::string textOf(Page p, const char* id) {
        return evaluate(p, std::string("document.getElementById('") + id + "').innerText")
            .value_or("");
    }

    // The web view as WebKit draws it, over `background` (the panel's own colour for the panel).
    void screenshot(Page page, const std::string& name, double background) {
        const char* dir = std::getenv("VELUMO_SCREENSHOTS");
        if (!dir) return;
        testing::waitPainted(
            [&](const std::string& js) { return evaluate(page, js).value_or(""); });
        cairo_surface_t* shot = nullptr;
        bool done = false;
        struct Result {
            cairo_surface_t** shot;
            bool* done;
        } result{&shot, &done};
        webkit_web_view_get_snapshot(
            view(page).webKitView(), WEBKIT_SNAPSHOT_REGION_VISIBLE,
            WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, nullptr,
            [](GObject* source, GAsyncResult* res, gpointer data) {
                auto* r = static_cast<Result*>(data);
                *r->shot =
                    webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, nullptr);
                *r->done = true;
            },
            &result);
        ASSERT_TRUE(runUntil([&] { return done; }));
        ASSERT_NE(shot, nullptr);
        const int w = cairo_image_surface_get_width(shot), h = cairo_image_surface_get_height(shot);
        cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        cairo_t* cr = cairo_create(out);
        cairo_set_source_rgb(cr, background, background, background);
        cairo_paint(cr);
        cairo_set_source_surface(cr, shot, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        EXPECT_EQ(cairo_surface_write_to_png(out, (std::string(dir) + "/" + name).c_str()),
                  CAIRO_STATUS_SUCCESS);
        cairo_surface_destroy(out);
        cairo_surface_destroy(shot);
    }

    // The point of the screen at the centre of the page's element `selector`.
    std::pair<int, int> screenPoint(const std::string& selector) {
        const auto at =
            evaluate(Page::main, "(() => { const r = document.querySelector('" + selector +
                                     "').getBoundingClientRect(); return "
                                     "Math.round(r.x + r.width / 2) + ' ' + "
                                     "Math.round(r.y + r.height / 2); })()")
                .value_or("0 0");
        GtkWidget* widget = view(Page::main).widget();
        int wx = 0, wy = 0, ox = 0, oy = 0;
        gtk_widget_translate_coordinates(widget, gtk_widget_get_toplevel(widget), 0, 0, &wx, &wy);
        gdk_window_get_origin(gtk_widget_get_window(gtk_widget_get_toplevel(widget)), &ox, &oy);
        std::istringstream in(at);
        int x = 0, y = 0;
        in >> x >> y;
        return {ox + wx + x, oy + wy + y};
    }
    // Still the bundled page, alive: nothing replaced it.
    bool pageInPlace() {
        const std::string uri = webkit_web_view_get_uri(view(Page::main).webKitView());
        return uri.ends_with("/resources/index.html") &&
               evaluate(Page::main, "typeof ready") == "boolean";
    }
    // Drags `files` from another program onto the page's element `selector` and drops them once
    // the page has taken the drag (it cancelled a dragover, so the drop event is its own).
    void dropOn(const std::string& selector, const std::vector<fs::path>& files) {
        evaluate(Page::main,
                 "window.dragsTaken = 0; if (!window.countsDrags) { window.countsDrags = true; "
                 "addEventListener('dragover', (e) => { if (e.defaultPrevented) "
                 "++window.dragsTaken; }); } 'ok'");
        DragSource source(files);
        const auto [x, y] = screenPoint(selector);
        source.dropAt(
            x, y, [&] { return evaluate(Page::main, "String(window.dragsTaken > 0)") == "true"; });
    }

    GlibExecutor executor;
    fakes::FakeApplication application;
    TestWindows windows;
    GtkPanel panel;

    fakes::FakePlatform fake;
    fakes::FakeStatusItem& statusItem = fake.statusItem;
    Platform platform = fake.with([this](Platform& p) {
        p.executor = executor;
        p.application = application;
        p.windows = windows;
        p.webViews = testing::WebKitHarness::factory();
        p.panel = panel;
    });
    std::unique_ptr<App> app;
};

// The web processes WebKit started for this program.
int webProcesses() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid ...
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        const std::string comm = line.substr(line.find('(') + 1, close - line.find('(') - 1);
        std::istringstream rest(line.substr(close + 2));
        char state;
        int ppid = 0;
        rest >> state >> ppid;
        if (comm.starts_with("WebKitWebProces") && ppid == ::getpid()) ++count;
    }
    return count;
}

TEST_F(PageTest, ATaskTypedInTheMainPageSurvivesARestartAndShowsInThePanel) {
    // Both pages run in one web process.
    EXPECT_EQ(webProcesses(), 1);
    evaluate(Page::main, "document.querySelector('[data-view=notas]').click(); 'ok'");
    type(Page::main, "task-input", "Llamar a la abuela");
    EXPECT_NE(textOf(Page::main, "tasks").find("Llamar a la abuela"), std::string::npos);
    restart();
    evaluate(Page::main, "document.querySelector('[data-view=notas]').click(); 'ok'");
    EXPECT_NE(textOf(Page::main, "tasks").find("Llamar a la abuela"), std::string::npos);
    statusItem.click({800, 0, 24, 28});
    ASSERT_TRUE(runUntil([&] {
        return textOf(Page::mini, "mini-tasks").find("Llamar a la abuela") != std::string::npos;
    }));
    // The panel's real window is as tall as the page's content.
    EXPECT_TRUE(runUntil([&] {
        const int content = std::stoi(evaluate(Page::mini,
                                               "String(Math.ceil(document.getElementById('mini')"
                                               ".getBoundingClientRect().height) + 4)")
                                          .value_or("0"));
        int w = 0, h = 0;
        gtk_window_get_size(panel.gtkWindow(), &w, &h);
        return content > 100 && h == content;
    }));
    // The panel opens ready for a quick task.
    EXPECT_TRUE(runUntil(
        [&] { return evaluate(Page::mini, "document.activeElement.id") == "mini-input"; }));
    // A quick task from the panel reaches the main page.
    type(Page::mini, "mini-input", "Regar las plantas");
    ASSERT_TRUE(runUntil([&] {
        return textOf(Page::main, "tasks").find("Regar las plantas") != std::string::npos;
    }));
}

// Tasks with a due time, changed in place and deleted with a way back; notes opened, cancelled,
// saved with a preview line.
TEST_F(PageTest, TasksAreChangedAndADeletedOneComesBackWithUndo) {
    evaluate(Page::main,
             "document.querySelector('[data-view=notas]').click();"
             "document.getElementById('task-date').value = 'hoy';"
             "document.getElementById('task-time').value = '18:00'; 'ok'");
    type(Page::main, "task-input", "Recoger el paquete");
    type(Page::main, "task-input", "Pagar la luz");
    const auto tasks = [&] {
        return evaluate(Page::main,
                        "Array.from(document.querySelectorAll('#tasks li')).map((li) => "
                        "li.textContent).join(' | ')")
            .value_or("");
    };
    // The one with a time comes first.
    EXPECT_EQ(tasks(), "Recoger el paquetePara hoy a las 18:00Velumo✎✕ | Pagar la luzVelumo✎✕");

    // Changed in place: Enter keeps it.
    evaluate(Page::main,
             "document.querySelector('#tasks li button[title=\"Cambiar la tarea\"]').click();"
             "const i = document.querySelector('#tasks li input:not([type])');"
             "i.value = 'Recoger el paquete en Correos';"
             "i.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter'})); 'ok'");
    EXPECT_NE(tasks().find("Recoger el paquete en Correos"), std::string::npos) << tasks();

    // Deleted, then back in its place with "Deshacer".
    evaluate(Page::main,
             "document.querySelector('#tasks li button[title=\"Borrar la tarea\"]').click(), 'ok'");
    EXPECT_EQ(tasks().find("Correos"), std::string::npos);
    EXPECT_NE(textOf(Page::main, "toasts").find("Tarea eliminada · Deshacer"), std::string::npos);
    evaluate(Page::main, "document.querySelector('#toasts .toast-action').click(), 'ok'");
    EXPECT_EQ(tasks().find("Recoger el paquete en Correos"), 0u) << tasks();
    EXPECT_NE(tasks().find("Pagar la luz"), std::string::npos);

    // A note: opened, cancelled, then written and saved.
    evaluate(Page::main,
             "document.getElementById('note-new').click();"
             "document.getElementById('note-title').value = 'Ideas';"
             "document.getElementById('note-cancel').click(), 'ok'");
    EXPECT_EQ(evaluate(Page::main, "String(document.getElementById('note-form').hidden)"), "true");
    EXPECT_EQ(textOf(Page::main, "notes").find("Ideas"), std::string::npos);
    evaluate(Page::main,
             "document.getElementById('note-new').click();"
             "document.getElementById('note-title').value = 'Ideas';"
             "document.getElementById('note-body').value = 'Un viaje\\n a Lisboa en primavera';"
             "document.getElementById('note-form').requestSubmit(), 'ok'");
    EXPECT_NE(textOf(Page::main, "notes").find("Ideas\nUn viaje a Lisboa en primavera"),
              std::string::npos)
        << textOf(Page::main, "notes");
}

TEST_F(PageTest, AFileSavedFromThePageAppearsInTheList) {
    evaluate(Page::main, "document.querySelector('[data-view=archivos]').click(); 'ok'");
    evaluate(Page::main, R"JS((() => {
        const input = document.getElementById('files-upload');
        const t = new DataTransfer();
        t.items.add(new File(['Lista de la compra: pan, leche'], 'compra.txt', {type: 'text/plain'}));
        input.files = t.files;
        input.dispatchEvent(new Event('change'));
        return 'ok'; })())JS");
    ASSERT_TRUE(runUntil(
        [&] { return textOf(Page::main, "files").find("compra.txt") != std::string::npos; }));
    EXPECT_EQ(readFile(app->files().filesFolderURL() / "compra.txt"),
              "Lista de la compra: pan, leche");
}

// The buttons of a notice: "Para mañana" moves the task to tomorrow at its time, "Abrir" shows the
// event's card in the Agenda.
TEST_F(PageTest, ANoticesButtonsMoveTheTaskOrOpenTheEvent) {
    evaluate(Page::main, R"JS(localStorage.setItem('velumo.tareas', JSON.stringify([
        {id: 'pan', texto: 'Comprar pan', hecha: false, fecha: today(), vence: today(), hora: '18:30'}]));
        window.velumoNative({calendars: [], reminders: [], events: [{id: 'clase-1', eid: 'clase', title: 'Clase de inglés',
          date: addDays(today(), 1), time: '09:00', hours: 1, place: '', cal: 'Personal', calId: 'c', writable: true, rid: '20261222T090000'}]});
        'ok')JS");
    ASSERT_TRUE(fake.notifier.activated);
    fake.notifier.activated("vl-tpan", "manana");
    ASSERT_TRUE(runUntil([&] {
        return evaluate(Page::main,
                        "JSON.parse(localStorage.getItem('velumo.tareas'))[0].vence === "
                        "addDays(today(), 1) ? 'yes' : 'no'") == "yes";
    }));
    EXPECT_EQ(evaluate(Page::main, "JSON.parse(localStorage.getItem('velumo.tareas'))[0].hora"),
              "18:30");
    fake.notifier.activated("vl-eclase-1-20261222T090000", "abrir");
    ASSERT_TRUE(runUntil([&] {
        return evaluate(Page::main,
                        "document.getElementById('event-detail').hidden ? '' : "
                        "document.getElementById('event-title').textContent") == "Clase de inglés";
    }));
    EXPECT_EQ(evaluate(Page::main, "String(document.getElementById('agenda').hidden)"), "false");
}

// 50,000 files: nothing is built while Archivos is hidden; shown, it has one page of rows and
// more on request; a finished job changes its own row only, and a search starts from the top.
TEST_F(PageTest, ALongFilesListShowsAPageOfRowsAndChangesOnlyWhatChanged) {
    const auto push = [&](const std::string& job) {
        evaluate(Page::main, R"JS((() => { const list = [];
            for (let i = 0; i < 50000; i++)
              list.push({name: `documento-${String(i).padStart(5, '0')}.pdf`, size: 1000 + i, mod: 1766300000000 + i,
                         text: i % 2 ? 'Factura de la luz' : 'Contrato de alquiler'});
            list[3].job = )JS" + job +
                                 R"JS(;
            window.velumoNative({files: list, filesDir: '~/Archivos', filesCustom: false, filesBusy: 0, ours: 1});
            return 'ok'; })())JS");
    };
    const auto rows = [&] {
        return evaluate(Page::main,
                        "String(document.querySelectorAll('#files > li:not(.more)').length)");
    };
    push("'texto'");
    EXPECT_EQ(rows(), "0");  // hidden: not built

    showSection("archivos");
    // The host's own (empty) lists, answers to the section's requests, may still come: not here.
    evaluate(
        Page::main,
        R"JS(window.velumoNative = ((take) => (m) => (m && m.files && !m.ours ? undefined : take(m)))(
        window.velumoNative), 'ok')JS");
    push("'texto'");
    EXPECT_EQ(rows(), "100");
    EXPECT_EQ(evaluate(Page::main, "document.querySelector('#files > li.more').textContent"),
              "Mostrar 100 más (quedan 49900)");
    evaluate(
        Page::main,
        R"JS(document.querySelectorAll('#files > li').forEach((li, i) => { li.dataset.made = i; });
        document.querySelector('#files > li.more button').click(), 'ok')JS");
    EXPECT_EQ(rows(), "200");

    push("undefined");  // the job of the fourth file has finished
    EXPECT_EQ(
        evaluate(Page::main, R"JS([...document.querySelectorAll('#files > li:not(.more)')]
        .map((li, i) => li.dataset.made === String(i) ? '' : i).filter(String).join())JS"),
        "3,100,101,102,103,104,105,106,107,108,109,110,111,112,113,114,115,116,117,118,119,120,"
        "121,122,123,124,125,126,127,128,129,130,131,132,133,134,135,136,137,138,139,140,141,142,"
        "143,144,145,146,147,148,149,150,151,152,153,154,155,156,157,158,159,160,161,162,163,164,"
        "165,166,167,168,169,170,171,172,173,174,175,176,177,178,179,180,181,182,183,184,185,186,"
        "187,188,189,190,191,192,193,194,195,196,197,198,199");
    EXPECT_EQ(textOf(Page::main, "files").find("Extrayendo texto"), std::string::npos);

    evaluate(Page::main, R"JS((() => { const box = document.getElementById('files-search');
        box.value = 'ALQUÍLER documento-0001'; box.dispatchEvent(new Event('input')); return 'ok'; })())JS");
    EXPECT_EQ(rows(), "5");
    EXPECT_EQ(evaluate(Page::main, "document.querySelector('#files > li .file-name').textContent"),
              "documento-00010.pdf");
}

TEST_F(PageTest, EmptyStatesAndThePageInBothThemes) {
    // Once the first agenda (empty from the fakes) has come; until then it says it is loading.
    EXPECT_TRUE(runUntil(
        [&] { return textOf(Page::main, "events").find("No hay eventos") != std::string::npos; }));
    for (const char* theme : {"claro", "oscuro"}) {
        evaluate(
            Page::main,
            std::string("localStorage.setItem('velumo.tema', JSON.stringify('") + theme +
                "')); localStorage.setItem('velumo.tareas', JSON.stringify([{id:'1',texto:'Llamar "
                "al dentista',hecha:false,fecha:'2026-12-20'},{id:'2',texto:'Comprar pan y "
                "fruta',hecha:false,fecha:'2026-12-20'},{id:'3',texto:'Enviar la "
                "factura',hecha:true,fecha:'2026-12-19'}])); applyTheme(); render(); "
                "document.querySelector('[data-view=notas]').click(); 'ok'");
        const bool dark = std::string(theme) == "oscuro";
        screenshot(Page::main, std::string("principal-") + theme + ".png", dark ? 0.086 : 0.965);
        // The Agenda with a week of events (after its own sync, which the fakes answer empty).
        showSection("agenda");
        screenshot(Page::main, std::string("agenda-vacia-") + theme + ".png", dark ? 0.086 : 0.965);
        // The events of `events` (made with ev(id, title, day from today, time, hours, place,
        // calendar, colour)) and a reminder in two days, then `then`.
        const auto agendaWith = [](const std::string& events, const std::string& then) {
            return R"JS({
            const ev = (id, title, d, time, hours, place, cal, color) => ({id, eid: id, title,
              date: addDays(today(), d), time, dur: Math.min(hours, 24), hours, place, cal, color,
              calId: 'c', writable: true, rid: ''});
            window.velumoNative({calendars: [{id: 'c', title: 'Personal', color: '#3366ff', writable: true, source: ''}],
              events: [)JS" +
                   events + R"JS(],
              reminders: [{id: 'r', title: 'Renovar el DNI', date: addDays(today(), 2), list: 'Recordatorios'}]});
            )JS" + then +
                   "}";
        };
        const std::string week = agendaWith(
            R"JS(ev('a', 'Congreso de diseño', -1, '', 72, 'Palacio de Congresos', 'Trabajo', '#8e44ad'),
                       ev('b', 'Dentista', 0, '23:30', 0.5, 'Calle Mayor 3', 'Personal', '#3366ff'),
                       ev('c', 'Café con Marta', 1, '08:30', 1, '', 'Personal', '#3366ff'),
                       ev('d', 'Reunión de equipo', 1, '10:00', 1.5, 'Sala 2', 'Trabajo', '#8e44ad'),
                       ev('e', 'Cumpleaños de Ana', 3, '', 24, '', 'Cumpleaños', '#e67e22'))JS",
            R"JS(document.querySelector('#events .link').click(); 'ok')JS");
        evaluate(Page::main, week);
        screenshot(Page::main, std::string("agenda-") + theme + ".png", dark ? 0.086 : 0.965);
        // A fuller week on the hour grid of the day and the week, and in the month.
        const std::string fuller = agendaWith(
            R"JS(ev('a', 'Congreso de diseño', -1, '', 72, 'Palacio de Congresos', 'Trabajo', '#8e44ad'),
                       ev('f', 'Revisión del proyecto', 0, '09:00', 1.5, 'Sala 1', 'Trabajo', '#8e44ad'),
                       ev('g', 'Llamada con Luis', 0, '10:00', 1, '', 'Personal', '#3366ff'),
                       ev('h', 'Comida con Marta', 0, '13:30', 1, 'La Tasca', 'Personal', '#3366ff'),
                       ev('i', 'Clase de inglés', 0, '17:00', 1, '', 'Personal', '#16a085'),
                       ev('b', 'Dentista', 0, '23:30', 0.5, 'Calle Mayor 3', 'Personal', '#3366ff'),
                       ev('c', 'Café con Marta', 1, '08:30', 1, '', 'Personal', '#3366ff'),
                       ev('d', 'Reunión de equipo', 1, '10:00', 1.5, 'Sala 2', 'Trabajo', '#8e44ad'),
                       ev('j', 'Gimnasio', 2, '19:00', 1, '', 'Personal', '#16a085'),
                       ev('k', 'Entrega del informe', 2, '12:00', 2, '', 'Trabajo', '#8e44ad'),
                       ev('l', 'Médico', 4, '11:15', 0.75, 'Centro de salud', 'Personal', '#3366ff'),
                       ev('m', 'Cena de amigos', 5, '21:00', 3, 'Casa Lola', 'Personal', '#3366ff'),
                       ev('e', 'Cumpleaños de Ana', 3, '', 24, '', 'Cumpleaños', '#e67e22'))JS",
            "'ok'");
        evaluate(Page::main, fuller);
        for (const char* view : {"dia", "semana", "mes"}) {
            evaluate(Page::main, std::string("document.querySelector('[data-agenda-view=") + view +
                                     "]').click(); document.getElementById('agenda-card')"
                                     ".scrollIntoView(); 'ok'");
            EXPECT_EQ(evaluate(Page::main, "String(document.getElementById('agenda-grid').hidden)")
                          .value_or(""),
                      "false")
                << view;
            screenshot(Page::main, std::string("agenda-") + view + "-" + theme + ".png",
                       dark ? 0.086 : 0.965);
        }
        evaluate(Page::main, "document.querySelector('[data-agenda-view=lista]').click(), 'ok'");
        // The other sections, each with something in it.
        const std::pair<const char*, const char*> sections[] = {
            {"archivos", R"JS(window.velumoNative({files: [
                {name: 'Factura luz diciembre.pdf', size: 86213, mod: Date.now() - 86400000, text: 'Importe total 62,40 € · Señora Muñoz'},
                {name: 'cartel.png', size: 786, mod: Date.now(), job: 'texto'}], filesDir: '~/.local/share/Velumo/Archivos',
                filesCustom: false, filesBusy: 1}); 'ok')JS"},
            {"correo",
             R"JS(window.velumoNative({mail: {accounts: [{name: 'Casa', error: ''}], list: [
                {i: 0, id: 1, acc: 'Casa', from: 'Marta López <marta@ejemplo.es>', subject: 'Cena del viernes', date: Date.now() - 3600000, read: false, flag: true},
                {i: 0, id: 2, acc: 'Casa', from: 'Banco <avisos@banco.es>', subject: 'Tu extracto de diciembre', date: Date.now() - 90000000, read: true, flag: false}]}}); 'ok')JS"},
            {"asistente", "'ok'"},
            {"inspiracion", R"JS(localStorage.setItem('velumo.tablero', JSON.stringify([
                {id: 't1', url: 'https://ejemplo.org/receta', archivo: '', titulo: 'Tortilla de patatas', desc: 'La receta de la abuela, paso a paso', tablero: ''},
                {id: 't2', url: 'http://ejemplo.org/viaje', archivo: '', titulo: 'Lisboa en tres días', desc: '', tablero: ''}])); render(); 'ok')JS"},
            {"ajustes", "'ok'"},
        };
        for (const auto& [section, fill] : sections) {
            showSection(std::string(section));  // with the answers to its requests, empty here
            evaluate(Page::main, fill);
            if (std::string(section) == "correo") {  // the messages, dated in milliseconds
                const std::string list = textOf(Page::main, "mail-list");
                EXPECT_NE(list.find("Cena del viernes"), std::string::npos) << list;
                EXPECT_EQ(list.find("1970"), std::string::npos) << list;
            }
            screenshot(Page::main, std::string(section) + "-" + theme + ".png",
                       dark ? 0.086 : 0.965);
        }
        statusItem.click({900, 0, 24, 28});
        ASSERT_TRUE(runUntil([&] { return panel.visible(); }));
        evaluate(Page::mini, "window.velumoNative({reload:1}); 'ok'");
        EXPECT_NE(textOf(Page::mini, "mini-tasks").find("Llamar al dentista"), std::string::npos);
        screenshot(Page::mini, std::string("panel-") + theme + ".png", dark ? 0.055 : 0.97);
        statusItem.click({900, 0, 24, 28});
        ASSERT_TRUE(runUntil([&] { return !panel.visible(); }));
        runFor(MenuBar::kReopenGuard);  // a click sooner would not open it again: a rule of time
    }
}

// Files dropped from another program: on Archivos they are copied into the files folder (several
// at once, a large one too) and listed; anywhere else nothing happens, and the page stays.
TEST_F(PageTest, FilesDroppedOnArchivosAreAddedAndElsewhereNothingReplacesThePage) {
    const fs::path out = fs::path(std::getenv("HOME")) / "Descargas";
    fs::create_directories(out);
    writeFile(out / "carta.pdf", "%PDF-1.4 carta");
    writeFile(out / "Factura marzo.pdf", "%PDF-1.4 factura");
    writeFile(out / "notas.txt", "Comprar pan");
    {
        std::ofstream big(out / "grabación.mov", std::ios::binary);
        const std::string block(1 << 20, 'v');
        for (int i = 0; i < 24; ++i) big << block;
    }
    const fs::path folder = app->files().filesFolderURL();

    // On the Agenda (the section shown at start): nothing, and the page is still there.
    dropOn("#agenda header", {out / "carta.pdf"});
    EXPECT_TRUE(pageInPlace());

    showSection("archivos");
    dropOn("#archivos header",
           {out / "Factura marzo.pdf", out / "notas.txt", out / "grabación.mov"});
    ASSERT_TRUE(runUntil([&] {
        const auto list = textOf(Page::main, "files");
        return list.find("Factura marzo.pdf") != std::string::npos &&
               list.find("notas.txt") != std::string::npos &&
               list.find("grabación.mov") != std::string::npos;
    })) << textOf(Page::main, "files");
    EXPECT_TRUE(pageInPlace());
    EXPECT_EQ(readFile(folder / "Factura marzo.pdf"), "%PDF-1.4 factura");
    EXPECT_EQ(readFile(folder / "notas.txt"), "Comprar pan");
    EXPECT_EQ(fs::file_size(folder / "grabación.mov"), 24u << 20);
    EXPECT_FALSE(fs::exists(folder / "carta.pdf"));  // it fell on the Agenda
    EXPECT_TRUE(fs::exists(out / "notas.txt"));      // copied, not moved
}

// An image dropped on Inspiración is saved like a pasted one and shows on the board.
TEST_F(PageTest, AnImageDroppedOnInspiracionIsSavedOnTheBoard) {
    const fs::path out = fs::path(std::getenv("HOME")) / "Imágenes";
    fs::create_directories(out);
    // A 1 × 1 PNG.
    const std::string png = base64::decodeStrict(
                                "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8Dw"
                                "HwAFBQIAX8jx0gAAAABJRU5ErkJggg==")
                                .value();
    writeFile(out / "playa.png", png);
    showSection("inspiracion");
    dropOn("#inspiracion header", {out / "playa.png"});
    ASSERT_TRUE(runUntil([&] {
        return evaluate(Page::main, "String(document.querySelectorAll('#board img').length)") ==
               "1";
    })) << textOf(Page::main, "toasts");
    EXPECT_TRUE(pageInPlace());
    const fs::path images = app->files().imagesFolderURL();
    std::vector<fs::path> saved;
    for (const auto& e : fs::directory_iterator(images)) saved.push_back(e.path());
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(readFile(saved[0]), png);
    EXPECT_EQ(evaluate(Page::main, "document.querySelector('#board img').getAttribute('src')"),
              "vimg://velumo/" + saved[0].filename().string());
    // Not a file of the library.
    EXPECT_FALSE(fs::exists(app->files().filesFolderURL() / "playa.png"));
}

// At the main window's smallest width (720 px, App's minimum) every section holds: nothing runs
// past the side, so nothing needs a sideways scroll.
// Ajustes shows the settings as the host keeps them, not what an earlier page kept of them in its
// own storage; a change goes to the host's settings, and the page's storage keeps only its own.
TEST_F(PageTest, AjustesShowsTheHostsSettingsAndChangesThem) {
    fake.settings.set("dock", false);
    fake.settings.set("newCal", std::string("Trabajo"));
    fake.settings.set("filesOCR", false);
    fake.settings.set("aiModel", std::string("llama"));
    evaluate(
        Page::main,
        R"JS(localStorage.setItem('velumo.ia', JSON.stringify({endpoint: 'http://viejo/v1', model: 'viejo'}));
        localStorage.setItem('velumo.dock', 'true'); localStorage.setItem('velumo.calendario', '"Casa"'); 'ok')JS");
    showSection("ajustes");
    const auto form = [&] {
        return evaluate(
            Page::main,
            R"JS([$('set-dock').checked, $('set-newcal').value, $('set-compress').checked,
            $('set-ocr').checked, $('set-aiendpoint').value, $('set-aimodel').value].join('|'))JS");
    };
    EXPECT_EQ(form(), "false|Trabajo|true|false||llama");

    evaluate(Page::main, R"JS((() => { const f = $('set-aimodel'); f.value = ' mistral ';
        f.dispatchEvent(new Event('change')); $('set-ocr').click(); return 'ok'; })())JS");
    EXPECT_TRUE(runUntil([&] { return fake.settings.string("aiModel") == "mistral"; }));
    EXPECT_TRUE(runUntil([&] { return fake.settings.boolean("filesOCR") == true; }));
    EXPECT_EQ(evaluate(Page::main, "localStorage.getItem('velumo.ia')"),
              R"({"endpoint":"http://viejo/v1","model":"viejo"})");
    showSection("notas");
    showSection("ajustes");
    EXPECT_EQ(form(), "false|Trabajo|true|true||mistral");
}

TEST_F(PageTest, EverySectionHoldsAtTheWindowsMinimumWidth) {
    gtk_window_resize(GTK_WINDOW(windows.main->widget()), 720, 480);
    ASSERT_TRUE(runUntil([&] { return evaluate(Page::main, "String(innerWidth)") == "720"; }));
    for (const char* section :
         {"agenda", "notas", "archivos", "correo", "asistente", "inspiracion", "ajustes"}) {
        evaluate(Page::main, std::string("document.querySelector('[data-view=") + section +
                                 "]').click(); document.getElementById('event-new').click(), 'ok'");
        EXPECT_EQ(
            evaluate(Page::main,
                     "(() => { const m = document.querySelector('main'); return m.scrollWidth "
                     "<= m.clientWidth ? 'holds' : m.scrollWidth + ' > ' + m.clientWidth; })()"),
            "holds")
            << section;
    }
    screenshot(Page::main, "ajustes-estrecha-claro.png", 0.965);
}

// Contacts in the Agenda: searched without accents, and their birthdays as the agenda's own
// all-day events.
TEST(ContactsPage, ContactsAreSearchedAndBirthdaysShowInTheAgenda) {
    GlibExecutor executor;
    fakes::FakeContactsStore contacts{executor.main()};
    const auto inDays = [](int n) {
        const auto t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() +
                                                            std::chrono::hours(24 * n));
        std::tm tm{};
        localtime_r(&t, &tm);
        char buf[16];
        std::strftime(buf, sizeof buf, "1990-%m-%d", &tm);
        return std::string(buf);
    };
    contacts.all = {
        {.id = "a",
         .first = "Ana",
         .last = "Paz",
         .emails = {"ana@ejemplo.es"},
         .birthday = inDays(3)},
        {.id = "b", .first = "Álvaro", .last = "Ruiz", .phones = {"+34 600 000 000"}},
        {.id = "c", .first = "Bea", .last = "Gil", .birthday = inDays(-5)},  // gone this year
    };
    testing::AppPage ui(executor, [&](Platform& p) { p.contacts = contacts; });
    ASSERT_TRUE(ui.waitReady());
    ASSERT_TRUE(runUntil([&] { return ui.text("contacts").find("Álvaro") != std::string::npos; }));
    const std::string third = ui.evaluate("dayLabel(addDays(today(), 3))");
    EXPECT_NE(ui.text("events").find(third + "Cumpleaños de Ana"), std::string::npos)
        << ui.text("events");
    EXPECT_EQ(ui.text("events").find("Cumpleaños de Bea"), std::string::npos);
    ui.evaluate(
        "(() => { const s = document.getElementById('contacts-search'); s.value = 'alvaro ruiz';"
        " s.dispatchEvent(new Event('input')); return 'ok'; })()");
    EXPECT_EQ(ui.text("contacts"), "Álvaro Ruiz+34 600 000 000");
}

// The local day `n` days from today.
std::tm dayFromToday(int n) {
    const auto t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() +
                                                        std::chrono::hours(24 * n));
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

// Its ISO date, "2026-12-22".
std::string isoDayFromToday(int n) {
    const std::tm tm = dayFromToday(n);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

// A phone is found by its digits however it is written; a click on a contact shows its card,
// whose actions go to the desktop as tel: and mailto: links.
TEST(ContactsPage, APhoneIsFoundByItsDigitsAndAContactsCardCallsAndWrites) {
    GlibExecutor executor;
    fakes::FakeContactsStore contacts{executor.main()};
    fakes::FakeWorkspace workspace;
    contacts.all = {
        {.id = "l",
         .first = "Lucía",
         .last = "Martín",
         .phones = {"+34 611 223 344", "91 555 12 34"},
         .emails = {"lucia@ejemplo.es"},
         .addresses = {{"Calle de Alcalá 42", "28014", "Madrid", "España"},
                       {"Rúa Nova 2", "", "Vigo", ""}},
         .birthday = "--0517"},
        {.id = "p", .first = "Pedro", .last = "Sanz", .phones = {"600 000 000"}},
    };
    testing::AppPage ui(executor, [&](Platform& p) {
        p.contacts = contacts;
        p.workspace = workspace;
    });
    ASSERT_TRUE(ui.waitReady());
    ASSERT_TRUE(runUntil([&] { return ui.text("contacts").find("Pedro") != std::string::npos; }));
    const auto search = [&](const std::string& q) {
        ui.evaluate("(() => { const s = document.getElementById('contacts-search'); s.value = '" +
                    q + "'; s.dispatchEvent(new Event('input')); return 'ok'; })()");
        return ui.text("contacts");
    };
    for (const char* q : {"611223", "+34611223344", "611-223", "34 611 223", "915551234"})
        EXPECT_EQ(search(q).find("Lucía Martín"), 0u) << q;
    EXPECT_EQ(search("611223").find("Pedro"), std::string::npos);
    EXPECT_EQ(search("611224"), "Ningún contacto coincide.");

    search("lucia");
    ui.evaluate("document.querySelector('#contacts button.link').click(), 'ok'");
    ASSERT_TRUE(
        runUntil([&] { return ui.text("contacts").find("Cumpleaños") != std::string::npos; }));
    EXPECT_EQ(ui.evaluate("String(document.querySelector('#contacts button.link')"
                          ".getAttribute('aria-expanded'))"),
              "true");
    EXPECT_EQ(ui.evaluate("Array.from(document.querySelectorAll('#contact-card li'), (li) => "
                          "li.textContent).join('|')"),
              "Teléfono+34 611 223 344Llamar|Teléfono91 555 12 34Llamar|"
              "Correolucia@ejemplo.esEscribir|Dirección"
              "Calle de Alcalá 42, 28014 Madrid, España|DirecciónRúa Nova 2, Vigo|"
              "Cumpleaños17 de mayo");
    // Through the host's rules for links, as any link of the page.
    ui.evaluate("document.querySelector('#contact-card a[href^=tel]').click(), 'ok'");
    ui.evaluate("document.querySelector('#contact-card a[href^=mailto]').click(), 'ok'");
    ASSERT_TRUE(runUntil([&] { return workspace.opened.size() == 2; }));
    EXPECT_EQ(workspace.opened,
              (std::vector<std::string>{"tel:+34611223344", "mailto:lucia@ejemplo.es"}));
}

// The Agenda's reminders: the calendars' and the page's own tasks with a date, by when they are
// due, the late ones marked, those without a date last.
TEST(RemindersPage, BothKindsByWhenDueWithTheLateOnesMarked) {
    GlibExecutor executor;
    fakes::FakeCalendarStore calendar{executor.main()};
    const auto due = [](int n) {
        const std::tm tm = dayFromToday(n);
        return std::array<int, 3>{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
    };
    calendar.state.reminders = {
        {.id = "t|leer", .title = "Leer", .due = std::nullopt, .list = "Tareas"},
        {.id = "t|banco",
         .title = "Llamar al banco",
         .due = due(1),
         .list = "Tareas",
         .dueTime = std::array<int, 2>{9, 0}},
        {.id = "t|luz", .title = "Pagar la luz", .due = due(-1), .list = "Casa"},
    };
    testing::AppPage ui(executor, [&](Platform& p) { p.calendar = calendar; });
    ASSERT_TRUE(ui.waitReady());
    ASSERT_TRUE(runUntil([&] { return ui.text("reminders").find("Leer") != std::string::npos; }));
    ui.evaluate(
        "store.set('velumo.tareas', ["
        "{id: 'a', texto: 'Comprar pan', hecha: false, vence: addDays(today(), 1), hora: '08:00'},"
        "{id: 'b', texto: 'Renovar el DNI', hecha: false, vence: addDays(today(), -1), hora: "
        "'18:00'},"
        "{id: 'c', texto: 'Sin fecha', hecha: false},"
        "{id: 'd', texto: 'Hecha', hecha: true, vence: today()}]); render(); 'ok'");
    EXPECT_EQ(ui.evaluate("Array.from(document.querySelectorAll('#reminders li'), (li) => "
                          "li.querySelector('.reminder-title').textContent + "
                          "(li.classList.contains('late') ? ' (tarde)' : '') + ' · ' + "
                          "li.querySelector('.tag').textContent).join('|')"),
              "Renovar el DNI (tarde) · Velumo|Pagar la luz (tarde) · Casa|Comprar pan · Velumo|"
              "Llamar al banco · Tareas|Leer · Tareas");
    EXPECT_EQ(ui.evaluate("String(document.querySelectorAll('#reminders .badge.late').length)"),
              "2");
    EXPECT_NE(ui.text("reminders").find("Fuera de plazo"), std::string::npos);
    EXPECT_NE(ui.text("reminders").find("a las 09:00"), std::string::npos);
    // Done from the Agenda: the task is done in Notas y tareas too.
    ui.evaluate("document.querySelector('#reminders li input[type=checkbox]').click(), 'ok'");
    EXPECT_EQ(ui.evaluate("String(tasks().find((t) => t.id === 'b').hecha)"), "true");
    EXPECT_EQ(ui.text("reminders").find("Renovar el DNI"), std::string::npos);
}

// A build that makes no update checks has no item in the menu and no button in Ajustes: both
// say that the system brings the updates.
TEST(UpdatesPage, ABuildWithoutChecksOffersNoneInAjustes) {
    GlibExecutor executor;
    testing::AppPage ui(executor, [](Platform&) {});
    ASSERT_TRUE(ui.waitReady());
    ASSERT_TRUE(runUntil([&] {
        return ui.evaluate("String(document.getElementById('set-updsystem').hidden)") == "false";
    }));
    EXPECT_EQ(ui.evaluate("String(document.getElementById('set-updcheck').parentElement.hidden)"),
              "true");
    EXPECT_EQ(ui.text("set-updsystem"),
              "Esta versión de Velumo se actualiza con los demás programas del sistema.");
}

// Links saved with the capture key: kept whether or not their page has a title or a picture (the
// host name stands for a missing title), each once (the same link again comes to the top), and
// the notice says what was kept.
TEST(CapturePage, ACapturedLinkIsKeptOnceWithOrWithoutTitleOrPicture) {
    GlibExecutor executor;
    fakes::FakeHotKey hotKey;
    fakes::FakeFrontWindows windows;
    fakes::FakeHttpClient http{executor.main()};
    fakes::FakeNotifier notifier;
    windows.front = FrontApplication{.name = "Firefox", .desktopId = "firefox", .pid = 7};
    // A page with neither a title nor a picture; another that cannot be reached.
    http.responses["https://ejemplo.org/nota"] = {
        .status = 200, .body = "<!DOCTYPE html><p>Solo texto</p>", .contentType = "text/html"};
    testing::AppPage ui(executor, [&](Platform& p) {
        p.hotKey = hotKey;
        p.frontWindows = windows;
        p.http = http;
        p.notifier = notifier;
    });
    ASSERT_TRUE(ui.waitReady());
    ui.showSection("inspiracion");
    const auto capture = [&](const std::string& url, const std::string& title) {
        windows.page = {.outcome = BrowserPage::Outcome::read, .url = url, .title = title};
        const size_t before = notifier.shown.size();
        hotKey.pressed();
        EXPECT_TRUE(runUntil([&] { return notifier.shown.size() > before; }));
    };
    const auto board = [&] {
        return ui.evaluate("JSON.stringify(board().map((i) => i.titulo + ' ' + i.url))");
    };
    const auto settled = [&] { return ui.evaluate("String(pending.size)") == "0"; };

    capture("https://ejemplo.org/nota", "");
    ASSERT_TRUE(runUntil(settled));
    EXPECT_EQ(board(), R"(["ejemplo.org https://ejemplo.org/nota"])");
    capture("https://ejemplo.org/lejos", "Un sitio lejano");
    ASSERT_TRUE(runUntil(settled));
    EXPECT_EQ(
        board(),
        R"(["Un sitio lejano https://ejemplo.org/lejos","ejemplo.org https://ejemplo.org/nota"])");
    // Again: not added, brought to the top.
    capture("https://ejemplo.org/nota", "");
    EXPECT_EQ(
        board(),
        R"(["ejemplo.org https://ejemplo.org/nota","Un sitio lejano https://ejemplo.org/lejos"])");
    ASSERT_EQ(notifier.shown.size(), 3u);
    EXPECT_EQ(notifier.shown[0].title, "Guardado en Velumo");
    EXPECT_EQ(notifier.shown[1].title + "|" + notifier.shown[1].body,
              "Guardado en Velumo|Un sitio lejano");
    EXPECT_EQ(notifier.shown[2].title + "|" + notifier.shown[2].body,
              "Ya estaba guardado|ejemplo.org");
    EXPECT_EQ(ui.evaluate("String(document.querySelectorAll('#board .tile.pending').length)"), "0");
}

}  // namespace
}  // namespace velumo

namespace velumo {
namespace {

// The fake calendar, with its reads and its adds held back until the test lets them through.
class HeldCalendar final : public CalendarStore {
  public:
    explicit HeldCalendar(Queue& main) : inner(main) {}
    Request read(WallTime from, WallTime to, std::function<void(AgendaRead)> done) override {
        return hold(holdReads, [=, this, done = std::move(done)]() mutable {
            inner.read(from, to, std::move(done));
        });
    }
    Request addEvent(
        NewEvent event,
        std::function<std::optional<std::string>(const std::vector<CalendarInfo>&)> choose,
        std::function<void(WriteResult, std::string)> done) override {
        return hold(holdAdds, [=, this, event = std::move(event), choose = std::move(choose),
                               done = std::move(done)]() mutable {
            inner.addEvent(std::move(event), std::move(choose), std::move(done));
        });
    }
    Request completeReminder(const std::string& id,
                             std::function<void(WriteResult)> done) override {
        return inner.completeReminder(id, std::move(done));
    }
    Request modifyEvent(const EventRef& event, Occurrences which, NewEvent changed,
                        std::function<void(WriteResult)> done) override {
        return inner.modifyEvent(event, which, std::move(changed), std::move(done));
    }
    Request removeEvent(const EventRef& event, Occurrences which,
                        std::function<void(WriteResult)> done) override {
        return inner.removeEvent(event, which, std::move(done));
    }
    Request watch(std::function<void()> changed) override {
        return inner.watch(std::move(changed));
    }
    // Lets through what was held; what comes later is held only while its flag is set.
    void release() {
        auto now = std::move(held);
        held.clear();
        for (auto& f : now) f();
    }

    fakes::FakeCalendarStore inner;
    bool holdReads = false, holdAdds = false;
    std::vector<std::function<void()>> held;

  private:
    Request hold(bool holding, std::function<void()> work) {
        if (holding)
            held.push_back(std::move(work));
        else
            work();
        return Request::start();
    }
};

// Fills the event form as a person would and saves it.
std::string submitEventForm(testing::AppPage& ui, const std::string& title,
                            const std::string& dur) {
    return ui.evaluate(
        "(() => { if (document.getElementById('event-form').hidden) "
        "document.getElementById('event-new').click();"
        " const f = document.getElementById('event-form'); f.title.value = '" +
        title + "'; f.date.value = 'mañana'; f.time.value = '10:00'; f.dur.value = '" + dur +
        "'; f.requestSubmit(); return 'ok'; })()");
}

// Until the first agenda comes the Agenda says that it is loading it, not that there is nothing.
TEST(AgendaPageStates, TheAgendaSaysItIsLoadingUntilItComes) {
    GlibExecutor executor;
    HeldCalendar calendar{executor.main()};
    calendar.holdReads = true;
    testing::AppPage ui(executor, [&](Platform& p) { p.calendar = calendar; });
    ASSERT_TRUE(ui.waitReady());
    ASSERT_TRUE(runUntil([&] { return !calendar.held.empty(); }));
    EXPECT_EQ(ui.text("events"), "Cargando la agenda…");
    ui.evaluate("document.querySelector('[data-agenda-view=dia]').click(), 'ok'");
    EXPECT_EQ(ui.text("events"), "Cargando la agenda…");
    ui.evaluate("document.querySelector('[data-agenda-view=lista]').click(), 'ok'");
    calendar.holdReads = false;
    calendar.release();
    EXPECT_TRUE(runUntil([&] { return ui.text("events") == "No hay eventos próximos."; }))
        << ui.text("events");
}

// A calendar service that cannot be reached ends the loading too.
TEST(AgendaPageStates, AnUnreachableCalendarServiceEndsTheLoading) {
    GlibExecutor executor;
    HeldCalendar calendar{executor.main()};
    calendar.inner.state.eventsGranted = calendar.inner.state.remindersGranted = false;
    testing::AppPage ui(executor, [&](Platform& p) { p.calendar = calendar; });
    ASSERT_TRUE(ui.waitReady());
    EXPECT_TRUE(runUntil([&] { return ui.text("events") == "No hay eventos próximos."; }))
        << ui.text("events");
}

// The length of an event, the Spanish way ("1,5") or with a point; what cannot be read is
// refused with a sentence and nothing is sent.
TEST(AgendaPageStates, TheDurationIsReadWithACommaOrAPoint) {
    GlibExecutor executor;
    HeldCalendar calendar{executor.main()};
    testing::AppPage ui(executor, [&](Platform& p) { p.calendar = calendar; });
    ASSERT_TRUE(ui.waitReady());
    const auto& added = calendar.inner.added;
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"1,5", 5400}, {"1.5", 5400},  {"2", 7200}, {"0,25", 900},
        {",5", 1800},  {"1:30", 5400}, {"", 3600},  {"hora y media", {}},
        {"1,5,2", {}}, {"-1", {}},     {"0", {}},   {"1,5 h", {}},
    };
    for (const auto& [typed, seconds] : cases) {
        const size_t before = added.size();
        const std::string title = std::string("Duración «") + typed + "»";
        submitEventForm(ui, title, typed);
        const std::string error = ui.evaluate(
            "(() => { const e = document.getElementById('event-dur-error'); return e.hidden ? '' "
            ": e.textContent; })()");
        if (!seconds) {
            EXPECT_EQ(error, "Escribe la duración en horas, como 1,5 (hora y media).") << typed;
            EXPECT_EQ(ui.evaluate("String(document.getElementById('event-form').hidden)"), "false");
            continue;
        }
        EXPECT_EQ(error, "") << typed;
        ASSERT_TRUE(runUntil([&] { return added.size() == before + 1; })) << typed;
        EXPECT_EQ(added.back().title, title);  // none sent before it
        EXPECT_EQ(added.back().seconds, *seconds) << typed;
        EXPECT_TRUE(runUntil([&] {
            return ui.evaluate("String(document.getElementById('event-form').hidden)") == "true";
        }));
    }
}

// While an event is being saved, "Guardar" stays off whatever else goes wrong: only the
// calendar's answer to that add, saved or failed, turns it back on.
TEST(AgendaPageStates, OnlyTheAnswerToTheAddTurnsTheButtonBackOn) {
    GlibExecutor executor;
    HeldCalendar calendar{executor.main()};
    testing::AppPage ui(executor, [&](Platform& p) { p.calendar = calendar; });
    ASSERT_TRUE(ui.waitReady());
    const auto disabled = [&] {
        return ui.evaluate("String(document.getElementById('event-submit').disabled)");
    };
    for (const WriteResult result : {WriteResult::failed, WriteResult::saved}) {
        ui.evaluate("document.getElementById('toasts').replaceChildren(), 'ok'");
        calendar.holdAdds = true;
        calendar.inner.addResult = result;
        submitEventForm(ui, "Cena", "2");
        ASSERT_TRUE(runUntil([&] { return calendar.held.size() == 1; }));
        EXPECT_EQ(disabled(), "true");
        // A second click sends nothing more.
        ui.evaluate("document.getElementById('event-submit').click(), 'ok'");
        // Other errors meanwhile: one of the host's own (a reminder that cannot be completed,
        // answered after the click's message, had it sent one), and one that answers another
        // request.
        calendar.inner.completeResult = WriteResult::failed;
        calendar.inner.state.reminders = {{.id = "l|t", .title = "x", .due = {}, .list = ""}};
        ui.evaluate("post({op: 'done', id: 'l|t'}), 'ok'");
        EXPECT_TRUE(runUntil([&] {
            return ui.text("toasts").find("No se ha podido completar el recordatorio.") !=
                   std::string::npos;
        }));
        EXPECT_EQ(calendar.held.size(), 1u);
        EXPECT_EQ(disabled(), "true");
        ui.evaluate(
            "window.velumoNative({error: 'No he podido cambiar el evento.', ref: 'otro'}), 'ok'");
        EXPECT_EQ(disabled(), "true");
        calendar.holdAdds = false;
        calendar.release();
        EXPECT_TRUE(runUntil([&] { return disabled() == "false"; }));
        EXPECT_TRUE(calendar.held.empty());
        const std::string formHidden =
            ui.evaluate("String(document.getElementById('event-form').hidden)");
        EXPECT_EQ(formHidden, result == WriteResult::saved ? "true" : "false");
    }
    EXPECT_EQ(calendar.inner.added.size(), 2u);  // one add for each form
}

// Two occurrences of a series on one day share their id: each shows on its own card, and is
// changed and deleted as itself.
TEST(AgendaPageStates, TwoOccurrencesOnOneDayAreEachTheirOwn) {
    GlibExecutor executor;
    HeldCalendar calendar{executor.main()};
    auto& s = calendar.inner.state;
    s.calendars = {{.id = "c", .title = "Salud", .rgb = {}, .writable = true, .source = ""}};
    const std::string tomorrow = isoDayFromToday(1);
    for (const auto& [time, rid] :
         {std::pair{"09:00", "20300101T080000Z"}, std::pair{"21:00", "20300101T200000Z"}})
        s.events.push_back({.uid = "pastilla",
                            .title = "Pastilla",
                            .date = tomorrow,
                            .time = time,
                            .seconds = 900,
                            .location = {},
                            .calendar = 0,
                            .recurrenceId = rid});
    testing::AppPage ui(executor, [&](Platform& p) { p.calendar = calendar; });
    ASSERT_TRUE(ui.waitReady());
    const auto clickSecond =
        "(() => { const b = Array.from(document.querySelectorAll('#events .link')).filter((b) => "
        "b.textContent === 'Pastilla'); b[1].click(); return String(b.length); })()";
    ASSERT_TRUE(runUntil([&] { return ui.evaluate(clickSecond) == "2"; }));
    EXPECT_NE(ui.text("event-when").find("21:00"), std::string::npos) << ui.text("event-when");
    // Each has its own notice.
    EXPECT_EQ(ui.evaluate("String(new Set(JSON.parse(noticesSent).filter((n) => n.title === "
                          "'Pastilla').map((n) => n.id)).size)"),
              "2");
    EXPECT_EQ(ui.evaluate("String(document.querySelectorAll('#events .event.current').length)"),
              "1");
    ui.evaluate(
        "document.getElementById('event-edit').click(); (() => { const f = "
        "document.getElementById('event-form'); const t = f.time.value; f.title.value = "
        "'Pastilla de la noche'; f.requestSubmit(); return t; })()");
    ASSERT_TRUE(runUntil([&] { return calendar.inner.modified.size() == 1; }));
    EXPECT_EQ(calendar.inner.modified[0].event.recurrenceId, "20300101T200000Z");
    EXPECT_EQ(calendar.inner.modified[0].changed.hour, 21);
    EXPECT_EQ(calendar.inner.modified[0].which, Occurrences::thisOne);
    ASSERT_TRUE(runUntil([&] { return ui.evaluate(clickSecond) == "2"; }));
    ui.evaluate(
        "document.getElementById('event-delete').click(); "
        "document.getElementById('event-delete-one').click(), 'ok'");
    ASSERT_TRUE(runUntil([&] { return calendar.inner.removed.size() == 1; }));
    EXPECT_EQ(calendar.inner.removed[0].event.recurrenceId, "20300101T200000Z");
    EXPECT_EQ(calendar.inner.removed[0].which, Occurrences::thisOne);
}

// Each event's own reminder sets its notice, and an event without one has the lead time of
// Ajustes. A new event from the form takes that lead time as its own reminder, and the
// repetition chosen in "Se repite"; the card says how a series repeats.
TEST(AgendaPageStates, NoticesFollowTheEventsOwnRemindersAndTheFormSendsItsRepetition) {
    GlibExecutor executor;
    HeldCalendar calendar{executor.main()};
    auto& s = calendar.inner.state;
    s.calendars = {{.id = "c", .title = "Personal", .rgb = {}, .writable = true, .source = ""}};
    const std::string tomorrow = isoDayFromToday(1);
    s.events = {{.uid = "propio",
                 .title = "Con su aviso",
                 .date = tomorrow,
                 .time = "10:00",
                 .seconds = 3600,
                 .location = {},
                 .calendar = 0,
                 .recurrenceId = "",
                 .alarms = {30},
                 .repeat = ""},
                {.uid = "sin",
                 .title = "Sin aviso propio",
                 .date = tomorrow,
                 .time = "12:00",
                 .seconds = 3600,
                 .location = {},
                 .calendar = 0,
                 .recurrenceId = "20300101T110000Z",
                 .alarms = {},
                 .repeat = "WEEKLY"}};
    testing::AppPage ui(executor, [&](Platform& p) { p.calendar = calendar; });
    ASSERT_TRUE(ui.waitReady());
    // The moment of a notice, as seconds since 1970: that many minutes before tomorrow's `hhmm`.
    const auto before = [&](const char* hhmm, int minutes) {
        std::tm tm{};
        strptime((tomorrow + " " + hhmm).c_str(), "%Y-%m-%d %H:%M", &tm);
        tm.tm_isdst = -1;
        return std::to_string(mktime(&tm) - minutes * 60);
    };
    const auto noticeOf = [&](const std::string& title) {
        return ui.evaluate(
            "(() => { const n = JSON.parse(noticesSent || '[]').filter((n) => n.title === '" +
            title + "'); return n.length === 1 ? String(n[0].at) : 'x' + n.length; })()");
    };
    EXPECT_TRUE(runUntil([&] { return noticeOf("Con su aviso") == before("10:00", 30); }))
        << noticeOf("Con su aviso");
    EXPECT_EQ(noticeOf("Sin aviso propio"), before("12:00", 10));

    // The card of the series says how it repeats; the single event's says nothing of it.
    const auto card = [&](const std::string& title) {
        ui.evaluate(
            "Array.from(document.querySelectorAll('#events .link')).find((b) => b.textContent "
            "=== '" +
            title + "').click(), 'ok'");
        return ui.evaluate(
            "(() => { const r = document.getElementById('event-repeat'); return r.hidden ? '' : "
            "r.textContent; })()");
    };
    EXPECT_EQ(card("Sin aviso propio"), "Se repite cada semana");
    EXPECT_EQ(card("Con su aviso"), "");

    // New events, with 30 minutes in Ajustes: weekly with a time, and a single all-day one.
    ui.evaluate("store.set('velumo.avisos', 30), 'ok'");
    const auto submit = [&](const std::string& title, const std::string& time,
                            const std::string& repeat) {
        return ui.evaluate(
            "(() => { document.getElementById('event-new').click(); const f = "
            "document.getElementById('event-form'); f.title.value = '" +
            title + "'; f.date.value = 'mañana'; f.time.value = '" + time +
            "'; f.repeat.value = '" + repeat +
            "'; const shown = f.repeat.closest('label').firstChild.textContent.trim() + ': ' + "
            "f.repeat.selectedOptions[0].textContent; f.requestSubmit(); return shown; })()");
    };
    EXPECT_EQ(submit("Inglés", "18:00", "semana"), "Se repite: Cada semana");
    ASSERT_TRUE(runUntil([&] { return calendar.inner.added.size() == 1; }));
    EXPECT_EQ(calendar.inner.added[0].title, "Inglés");
    EXPECT_EQ(calendar.inner.added[0].repeat, "WEEKLY");
    EXPECT_EQ(calendar.inner.added[0].alarms, std::vector<double>{30});
    ASSERT_TRUE(runUntil([&] {
        return ui.evaluate("String(document.getElementById('event-form').hidden)") == "true";
    }));
    EXPECT_EQ(submit("Feria", "", ""), "Se repite: No se repite");
    ASSERT_TRUE(runUntil([&] { return calendar.inner.added.size() == 2; }));
    EXPECT_EQ(calendar.inner.added[1].repeat, std::nullopt);
    EXPECT_TRUE(calendar.inner.added[1].alarms.empty());  // all day: no lead time to keep
}

// The search box of the Agenda finds events by their title, place or notes, typed without
// accents, lists them by date, and a click on one opens its card.
TEST(AgendaPageStates, TheSearchBoxFindsEventsByTitlePlaceOrNotesAndOpensOne) {
    GlibExecutor executor;
    HeldCalendar calendar{executor.main()};
    auto& s = calendar.inner.state;
    s.calendars = {{.id = "c", .title = "Personal", .rgb = {}, .writable = true, .source = ""}};
    const auto event = [](const char* uid, const char* title, int inDays,
                          std::optional<std::string> place, const char* notes) {
        return EventOccurrence{.uid = uid,
                               .title = title,
                               .date = isoDayFromToday(inDays),
                               .time = "10:00",
                               .seconds = 3600,
                               .location = std::move(place),
                               .calendar = 0,
                               .notes = notes};
    };
    s.events = {event("r", "Reunión de equipo", 3, "Sala Peña", ""),
                event("c", "Cena", 1, "Casa Lola", "Hablar de la reunión de vecinos"),
                event("d", "Dentista", 2, std::nullopt, "")};
    testing::AppPage ui(executor, [&](Platform& p) { p.calendar = calendar; });
    ASSERT_TRUE(ui.waitReady());
    ASSERT_TRUE(runUntil([&] { return ui.evaluate("String(agenda.events.length)") == "3"; }));
    const auto search = [&](const std::string& typed) {
        ui.evaluate("(() => { const f = document.getElementById('agenda-find'); f.value = '" +
                    typed + "'; f.dispatchEvent(new Event('input')); return 'ok'; })()");
        return ui.evaluate(
            "(() => { const c = document.getElementById('agenda-found-card'); if (c.hidden) "
            "return 'oculto'; return document.getElementById('agenda-found-status').textContent "
            "+ ': ' + Array.from(c.querySelectorAll('.event .link')).map((b) => "
            "b.textContent).join(', '); })()");
    };
    EXPECT_EQ(search("REUNION"), "2 eventos encontrados: Cena, Reunión de equipo");
    EXPECT_EQ(search("pena"), "1 evento encontrado: Reunión de equipo");
    EXPECT_EQ(search("vecinos"), "1 evento encontrado: Cena");
    EXPECT_EQ(ui.evaluate("document.querySelector('#agenda-found mark').textContent"), "vecinos");
    EXPECT_EQ(search("piscina"),
              "Ningún evento con «piscina» en las fechas que tiene la agenda.: ");
    EXPECT_EQ(search(""), "oculto");

    search("dentista");
    ui.evaluate("document.querySelector('#agenda-found .link').click(), 'ok'");
    EXPECT_EQ(ui.evaluate("String(document.getElementById('event-detail').hidden)"), "false");
    EXPECT_EQ(ui.text("event-title"), "Dentista");
    EXPECT_EQ(ui.evaluate("String(document.getElementById('event-notes').hidden)"), "true");
    // The card shows the event's notes.
    search("vecinos");
    ui.evaluate("document.querySelector('#agenda-found .link').click(), 'ok'");
    EXPECT_EQ(ui.text("event-notes"), "Hablar de la reunión de vecinos");
    // Escape empties the box and the results go.
    ui.evaluate(
        "document.getElementById('agenda-find').dispatchEvent(new KeyboardEvent('keydown', {key: "
        "'Escape'})), 'ok'");
    EXPECT_EQ(ui.evaluate("String(document.getElementById('agenda-found-card').hidden)"), "true");
}

// With the desktop's own birthdays calendar, the contacts' birthdays are not added again.
TEST(AgendaPageStates, BirthdaysShowOnceWithTheDesktopsBirthdaysCalendar) {
    GlibExecutor executor;
    HeldCalendar calendar{executor.main()};
    fakes::FakeContactsStore contacts{executor.main()};
    const auto inDays = [](int n, const char* form) {
        const auto t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() +
                                                            std::chrono::hours(24 * n));
        std::tm tm{};
        localtime_r(&t, &tm);
        char buf[16];
        std::strftime(buf, sizeof buf, form, &tm);
        return std::string(buf);
    };
    contacts.all = {
        {.id = "a", .first = "Ana", .last = "Paz", .birthday = inDays(3, "1990-%m-%d")}};
    testing::AppPage ui(executor, [&](Platform& p) {
        p.calendar = calendar;
        p.contacts = contacts;
    });
    ASSERT_TRUE(ui.waitReady());
    const auto count = [&](const std::string& what) {
        const std::string text = ui.text("events");
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };
    ASSERT_TRUE(runUntil([&] { return count("Cumpleaños de Ana") == 1; })) << ui.text("events");

    auto& s = calendar.inner.state;
    s.calendars = {{.id = "birthdays",
                    .title = "Cumpleaños y aniversarios",
                    .rgb = {},
                    .writable = false,
                    .source = "",
                    .birthdays = true}};
    s.events = {{.uid = "ana",
                 .title = "Cumpleaños: Paz, Ana",
                 .date = inDays(3, "%Y-%m-%d"),
                 .time = "",
                 .seconds = 86400,
                 .location = {},
                 .calendar = 0}};
    calendar.inner.onChange();  // the page asks for the agenda again
    EXPECT_TRUE(runUntil([&] { return count("Cumpleaños: Paz, Ana") == 1; })) << ui.text("events");
    EXPECT_EQ(count("Cumpleaños de Ana"), 0u) << ui.text("events");
}

}  // namespace
}  // namespace velumo
