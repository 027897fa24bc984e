/*
 * Turns one press of the capture key into a `clip` push to the page and, once the page answers,
 * into a notice. captureFrontPage takes the best description it can get, from browser page to
 * window title to application name, and hands it to finish, directly or through the board menu.
 * finish raises a count that the `clipKept` op lowers, so a notice needs a push before it. The
 * boards in the menu come from the page through `clipTargets`, so without that op no menu appears.
 */
#include "menubar/ClipCapture.h"

#include <algorithm>

#include "bridge/Dispatcher.h"
#include "bridge/ReadField.h"

namespace velumo {

namespace bj = boost::json;

namespace {

// Boards past the 14th are left out, in the order the page sent them; the heading, "Inspiración"
// and the separator come on top of this number.
constexpr size_t kMaxBoardsInMenu = 14;

// The browsers whose page is read, by desktop ID (distribution packages and Flatpak).
constexpr std::pair<std::string_view, ClipCapture::Family> kBrowsers[] = {
    {"google-chrome", ClipCapture::Family::chrome},
    {"google-chrome-beta", ClipCapture::Family::chrome},
    {"google-chrome-unstable", ClipCapture::Family::chrome},
    {"com.google.Chrome", ClipCapture::Family::chrome},
    {"chromium", ClipCapture::Family::chrome},
    {"chromium-browser", ClipCapture::Family::chrome},
    {"org.chromium.Chromium", ClipCapture::Family::chrome},
    {"brave-browser", ClipCapture::Family::chrome},
    {"com.brave.Browser", ClipCapture::Family::chrome},
    {"microsoft-edge", ClipCapture::Family::chrome},
    {"com.microsoft.Edge", ClipCapture::Family::chrome},
    {"vivaldi-stable", ClipCapture::Family::chrome},
    {"com.vivaldi.Vivaldi", ClipCapture::Family::chrome},
    {"opera", ClipCapture::Family::chrome},
    {"com.opera.Opera", ClipCapture::Family::chrome},
    {"firefox", ClipCapture::Family::firefox},
    {"firefox-esr", ClipCapture::Family::firefox},
    {"org.mozilla.firefox", ClipCapture::Family::firefox},
    {"firefox_firefox", ClipCapture::Family::firefox},  // the Snap package
    {"org.gnome.Epiphany", ClipCapture::Family::firefox},
    {"epiphany", ClipCapture::Family::firefox},
    {"epiphany-browser", ClipCapture::Family::firefox},
    {"librewolf", ClipCapture::Family::firefox},
    {"io.gitlab.librewolf-community", ClipCapture::Family::firefox},
};

}  // namespace

ClipCapture::ClipCapture(Deps deps) : d_(std::move(deps)) {}

void ClipCapture::registerOps(Dispatcher& d) {
    d.addMainOp("clipTargets", [this](const bj::object& body) {
        // Each list replaces the last one whole. After an empty list targets_ is empty, and
        // captureFrontPage then saves without asking.
        targets_.clear();
        for (const auto& v : readField<ArrayOfObjects>(body, "list", {}).value) {
            const auto& o = v.as_object();
            targets_.push_back(
                {readField<std::string>(o, "id", ""), readField<std::string>(o, "title", "")});
        }
    });
    // The page kept a clip: as a new item, or by bringing up the one it had (`again`).
    d.addMainOp("clipKept", [this](const bj::object& body) {
        // An answer with no push waiting is dropped, which also keeps the count from going below
        // zero.
        if (unconfirmed_ == 0) return;
        // Lowered before the setting is read, so that the count stays right while notices are
        // switched off.
        --unconfirmed_;
        if (d_.settings.boolean("clipNtf") == false) return;
        d_.notify(
            readField<bool>(body, "again", false) ? "Ya estaba guardado" : "Guardado en Velumo",
            readField<std::string>(body, "title", ""));
    });
    // Ajustes asks how the key comes here and, with `desktop`, adds or removes GNOME's shortcut.
    d.addMainOp("captureKey", [this](const bj::object& body) {
        // The test is for the field's presence, not its value: `desktop: false` is passed on as a
        // removal, while a body without the field changes nothing and just gets the state.
        if (const auto on = readField<bool>(body, "desktop")) d_.hotKey.setDesktopShortcut(*on);
        pushKeyState();
    });
    // The desktop's accessibility switch, read or (with `on`) set.
    d.addMainOp("a11y", [this](const bj::object& body) {
        // Here too false is a request, to switch accessibility off. The push that follows reads
        // the switch again instead of echoing `on`.
        if (const auto on = readField<bool>(body, "on")) d_.windows.setDesktopAccessibility(*on);
        pushAccessibility();
    });
}

void ClipCapture::installHotKey() {
    // Both callbacks hold `this`, so this object has to outlive the registration. The second one
    // keeps the page up to date when the route changes without the page asking.
    d_.hotKey.registerCaptureKey([this] { captureFrontPage(); },
                                 [this](const CaptureKeyState&) { pushKeyState(); });
}

void ClipCapture::pushKeyState() {
    using Route = CaptureKeyState::Route;
    const CaptureKeyState s = d_.hotKey.state();
    static constexpr std::pair<Route, const char*> kRoutes[] = {
        {Route::pending, "pendiente"}, {Route::portal, "portal"}, {Route::desktop, "gnome"},
        {Route::x11, "x11"},           {Route::none, "ninguna"},
    };
    // Stands for a route missing from the table, so the page still gets a name it knows.
    const char* route = "ninguna";
    for (const auto& [r, name] : kRoutes)
        if (r == s.route) route = name;
    // Pending counts as not working, so s.keys is held back until a route is settled.
    const bool works =
        s.route == Route::portal || s.route == Route::desktop || s.route == Route::x11;
    d_.push.push({{"captureKey",
                   {{"route", route},
                    {"works", works},
                    {"keys", works ? s.keys : ""},
                    {"text", keyText(s)},
                    {"desktopPossible", s.desktopPossible},
                    {"desktopOn", s.route == Route::desktop}}}});
}

void ClipCapture::pushAccessibility() {
    const auto on = d_.windows.desktopAccessibility();
    // Null tells the page that the state of the switch is unknown, which is not the same as off.
    d_.push.push({{"a11y", on ? bj::value(*on) : bj::value(nullptr)}});
}

// The route decides first. The problem is looked at only when there is no route, so a problem left
// in the state beside a working route does not show.
std::string ClipCapture::keyText(const CaptureKeyState& s) {
    using Route = CaptureKeyState::Route;
    using Problem = CaptureKeyState::Problem;
    const std::string keys = s.keys.empty() ? "La tecla" : s.keys;
    switch (s.route) {
        case Route::pending:
            return "Comprobando cómo llega la tecla a Velumo en este escritorio…";
        case Route::x11:
            return keys + " guarda en Velumo lo que tienes delante, desde cualquier programa.";
        case Route::portal:
            // The portal can hold the shortcut with no key assigned. The route still counts as
            // working then, and the text asks the person to choose a key.
            return s.keys.empty()
                       ? "«Guardar en Velumo» es un atajo del escritorio: elige su tecla en los "
                         "ajustes de teclado del escritorio."
                       : keys +
                             " guarda en Velumo lo que tienes delante. Es un atajo del "
                             "escritorio: puedes cambiarlo en sus ajustes de teclado.";
        case Route::desktop:
            return keys +
                   " guarda en Velumo lo que tienes delante. Es un atajo de teclado de "
                   "GNOME que ejecuta «velumo capturar»: puedes cambiar la tecla en "
                   "Configuración › Teclado › Atajos de teclado.";
        case Route::none:
            break;
    }
    switch (s.problem) {
        case Problem::taken:
            return "Control+Alt+C no funciona: otro programa usa esa combinación. Ciérralo, o "
                   "asigna otra tecla a la orden «velumo capturar» en los atajos de teclado de "
                   "tu escritorio.";
        case Problem::portalRefused:
            return "El escritorio no ha aceptado el atajo de Velumo. Permítelo en sus ajustes de "
                   "teclado, o asigna una tecla a la orden «velumo capturar».";
        case Problem::desktopOffered:
            return "En GNOME un programa no puede usar teclas globales por su cuenta. Velumo "
                   "puede añadir Control+Alt+C a los atajos de teclado de GNOME: el atajo "
                   "ejecuta la orden «velumo capturar».";
        case Problem::none:
        case Problem::noRoute:
            break;
    }
    return "Este escritorio no deja a Velumo registrar una tecla global. Asigna una tecla a la "
           "orden «velumo capturar» en la configuración de tu escritorio (en sway o i3: "
           "bindsym Ctrl+Alt+c exec velumo capturar).";
}

// The match is exact, case included: "com.google.Chrome" is found, "com.google.chrome" is not. For
// an ID outside the table the page is not read, and the capture goes on with the window's title.
std::optional<ClipCapture::Family> ClipCapture::browserFamily(const std::string& desktopId) {
    for (const auto& [id, family] : kBrowsers)
        if (id == desktopId) return family;
    return std::nullopt;
}

// An unknown switch is treated as off: a nullopt compared with true gives false, so the person is
// told to activate accessibility. Only a known true gives the shorter advice to restart the
// browser.
std::string ClipCapture::allowText(Family family, const std::string& app,
                                   std::optional<bool> accessibility) {
    const std::string browser = app.empty() ? "el navegador" : app;
    // Firefox and Chromium read the switch only when they start.
    const std::string first =
        accessibility == true
            ? "Cierra " + browser +
                  " y vuelve a abrirlo: lee la accesibilidad del escritorio "
                  "al empezar."
            : "Activa la accesibilidad del escritorio (Velumo › Ajustes › Guardar con una "
              "tecla) y vuelve a abrir " +
                  browser + ".";
    // This step comes after the restart in the text because it is done in the reopened browser.
    if (family == Family::chrome)
        return first +
               " Después abre chrome://accessibility y marca «Native accessibility API support» "
               "y «Web accessibility».";
    return first;
}

std::vector<PopupMenuItem> ClipCapture::menuItems(const std::vector<Target>& targets) {
    std::vector<PopupMenuItem> items{{.title = "Guardar en Velumo…"},
                                     {.title = "Inspiración", .value = ""},
                                     {.separator = true}};
    // With 20 boards the bound is min(20, 14), so boards 0 to 13 are added; with 3, all of them
    // are.
    for (size_t i = 0; i < std::min(targets.size(), kMaxBoardsInMenu); ++i)
        items.push_back({.title = "Tablero · " + targets[i].title, .value = targets[i].id});
    return items;
}

void ClipCapture::captureFrontPage() {
    if (menuOpen_) return;
    const auto front = d_.windows.frontmost();
    if (!front) return;
    const std::string app = front->name;
    std::string url, title;

    // A refusal ends the capture with a notice and no push. A page that was read gives address and
    // title, and any other outcome leaves both empty, so the browser is then handled like any
    // other program.
    if (const auto family = browserFamily(front->desktopId)) {
        const BrowserPage page = d_.windows.readPage(*front);
        if (page.outcome == BrowserPage::Outcome::refused) {
            d_.notify("Velumo no puede leer " + app,
                      allowText(*family, app, d_.windows.desktopAccessibility()));
            return;
        }
        if (page.outcome == BrowserPage::Outcome::read) {
            url = page.url;
            title = page.title;
        }
    }
    // Reached by programs that are not browsers, by pages that could not be read and by pages read
    // without a title. In the last case the address is kept and only the title is replaced.
    if (title.empty()) {
        // Only the first normal window of that application, front to back, is considered.
        const auto windows = d_.windows.windowsFrontToBack();
        const auto w = std::find_if(windows.begin(), windows.end(), [&](const ScreenWindow& s) {
            return s.pid == front->pid && s.normal;
        });
        // A listed window with an empty title adds nothing here, and the capture ends up with the
        // application's name. front->windowTitle is used only when the list has no normal window
        // of that process.
        if (w != windows.end() && !w->title.empty()) title = w->title;
        // A window the list does not show (a Wayland window), named with the application.
        if (w == windows.end()) title = front->windowTitle;
    }
    if (title.empty()) title = app;

    // The menu needs an address, so a capture from a text editor goes straight to finish even when
    // boards are known.
    if (url.empty() || d_.settings.boolean("clipAsk") == false || targets_.empty())
        return finish(url, title, app, "");
    // Set before the menu is asked for: if the callback ran inside popUpAtPointer, setting it
    // afterwards would leave it true and block the captures that follow.
    menuOpen_ = true;
    // The three texts are captured by value because the choice can arrive after this method has
    // returned and its locals are gone.
    d_.menus.popUpAtPointer("Guardar en Velumo", menuItems(targets_),
                            [this, url, title, app](std::optional<std::string> choice) {
                                // Cleared for a dismissed menu too, which gives nullopt and saves
                                // nothing; otherwise later presses would be ignored.
                                menuOpen_ = false;
                                if (choice) finish(url, title, app, *choice);
                            });
}

void ClipCapture::finish(const std::string& url, const std::string& title, const std::string& app,
                         const std::string& to) {
    d_.push.push({{"clip", {{"url", url}, {"title", title}, {"app", app}, {"to", to}}}});
    // Each push allows one notice: two captures in a row raise the count to 2, and two `clipKept`
    // answers bring it back to 0.
    ++unconfirmed_;
}

}  // namespace velumo
