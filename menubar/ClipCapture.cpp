#include "menubar/ClipCapture.h"

#include <algorithm>

#include "bridge/ReadField.h"

namespace velumo {

namespace bj = boost::json;

namespace {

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
        targets_.clear();
        for (const auto& v : readField<ArrayOfObjects>(body, "list", {}).value) {
            const auto& o = v.as_object();
            targets_.push_back(
                {readField<std::string>(o, "id", ""), readField<std::string>(o, "title", "")});
        }
    });
    // The page kept a clip: as a new item, or by bringing up the one it had (`again`).
    d.addMainOp("clipKept", [this](const bj::object& body) {
        if (unconfirmed_ == 0) return;
        --unconfirmed_;
        if (d_.settings.boolean("clipNtf") == false) return;
        d_.notify(
            readField<bool>(body, "again", false) ? "Ya estaba guardado" : "Guardado en Velumo",
            readField<std::string>(body, "title", ""));
    });
}

void ClipCapture::installHotKey() {
    d_.hotKey.registerCaptureKey([this] { captureFrontPage(); });
}

std::optional<ClipCapture::Family> ClipCapture::browserFamily(const std::string& desktopId) {
    for (const auto& [id, family] : kBrowsers)
        if (id == desktopId) return family;
    return std::nullopt;
}

std::string ClipCapture::allowText(Family family) {
    if (family == Family::chrome)
        return "Activa la accesibilidad del navegador: abre chrome://accessibility y marca "
               "«Native accessibility API support».";
    return "Activa la accesibilidad del navegador y del escritorio (en Firefox, que no esté "
           "marcado «Impedir que los servicios de accesibilidad accedan a tu navegador»).";
}

std::vector<PopupMenuItem> ClipCapture::menuItems(const std::vector<Target>& targets) {
    std::vector<PopupMenuItem> items{{.title = "Guardar en Velumo…"},
                                     {.title = "Inspiración", .value = ""},
                                     {.separator = true}};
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

    if (const auto family = browserFamily(front->desktopId)) {
        const BrowserPage page = d_.windows.readPage(*front);
        if (page.outcome == BrowserPage::Outcome::refused) {
            d_.notify("Velumo no puede leer " + app, allowText(*family));
            return;
        }
        if (page.outcome == BrowserPage::Outcome::read) {
            url = page.url;
            title = page.title;
        }
    }
    if (title.empty()) {
        // Only the first normal window of that application, front to back, is considered.
        const auto windows = d_.windows.windowsFrontToBack();
        const auto w = std::find_if(windows.begin(), windows.end(), [&](const ScreenWindow& s) {
            return s.pid == front->pid && s.normal;
        });
        if (w != windows.end() && !w->title.empty()) title = w->title;
    }
    if (title.empty()) title = app;

    if (url.empty() || d_.settings.boolean("clipAsk") == false || targets_.empty())
        return finish(url, title, app, "");
    menuOpen_ = true;
    d_.menus.popUpAtPointer("Guardar en Velumo", menuItems(targets_),
                            [this, url, title, app](std::optional<std::string> choice) {
                                menuOpen_ = false;
                                if (choice) finish(url, title, app, *choice);
                            });
}

void ClipCapture::finish(const std::string& url, const std::string& title, const std::string& app,
                         const std::string& to) {
    d_.push.push({{"clip", {{"url", url}, {"title", title}, {"app", app}, {"to", to}}}});
    ++unconfirmed_;
}

}  // namespace velumo
