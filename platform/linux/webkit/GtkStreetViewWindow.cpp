/*
 * Turns a list of street pictures into one self-contained HTML page and shows it in a window made
 * at the first request. show() calls create() once, then page() drops the pictures whose address
 * origin() refuses, gathers the remaining origins for the content policy and fills in the
 * template. The result is loaded as a string, and onDecidePolicy lets that load through. Closing
 * or hiding keeps the window and its view, and the next show() loads a new page into them.
 */
#include "platform/linux/webkit/GtkStreetViewWindow.h"

#include <cctype>
#include <set>

#include "core/Json.h"

namespace velumo {

namespace bj = boost::json;

namespace {

// scheme://host[:port] of an image address, when it is plainly one (it goes into the page's
// content policy, so nothing else may pass).
std::optional<std::string> origin(const std::string& url) {
    const size_t start = url.starts_with("https://") ? 8 : url.starts_with("http://") ? 7 : 0;
    if (start == 0) return std::nullopt;
    size_t end = start;
    bool port = false;
    for (; end < url.size() && url[end] != '/' && url[end] != '?' && url[end] != '#'; ++end) {
        // The character tests are undefined for negative values, which a plain char may hold.
        const auto c = static_cast<unsigned char>(url[end]);
        if (c == ':' && !port) {
            port = true;
        } else if (port ? !std::isdigit(c) : !(std::isalnum(c) || c == '.' || c == '-')) {
            return std::nullopt;
        }
        // isalnum follows the locale and may accept bytes above ASCII; these are refused whatever
        // it says.
        if (c >= 0x80) return std::nullopt;
    }
    if (end == start || url[end - 1] == ':') return std::nullopt;
    return url.substr(0, end);
}

// JSON that may stand inside a <script> element.
std::string scriptJSON(const bj::value& v) {
    std::string out;
    for (const char c : json::compact(v)) {
        if (c == '<')
            out += "\\u003c";
        else
            out += c;
    }
    return out;
}

// page() fills the three @...@ marks. Author and licence are written through textContent, so
// markup in them shows as plain text. A panorama fills the view's height and overflows sideways;
// its width is known only after loading, so onload centres it: 2000 pixels wide in a view of 980,
// it starts scrolled by 510.
constexpr const char* kPage = R"PAGE(<!DOCTYPE html>
<html lang="es"><head><meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; img-src @ORIGINS@; style-src 'unsafe-inline'; script-src 'unsafe-inline'">
<style>
html,body{margin:0;height:100%;background:#111;color:#eee;font:14px system-ui,sans-serif;overflow:hidden}
#view{position:absolute;inset:0 0 64px 0;overflow:hidden;cursor:grab}
#view.flat img{width:100%;height:100%;object-fit:contain}
#view.pano img{height:100%;width:auto;max-width:none}
#bar{position:absolute;left:0;right:0;bottom:0;height:64px;display:flex;align-items:center;gap:12px;padding:0 16px;background:#1b1b1b;box-sizing:border-box}
button{font:inherit;color:#fff;background:#2f6fdf;border:0;border-radius:8px;padding:8px 14px;cursor:pointer}
button:disabled{background:#444;color:#bbb;cursor:default}
button:focus-visible{outline:2px solid #fff;outline-offset:2px}
#count{min-width:70px;text-align:center}
#credit{margin-left:auto;text-align:right;color:#ccc;font-size:13px;line-height:1.4}
</style></head><body>
<div id="view" aria-live="polite"><img id="pic" alt=""></div>
<div id="bar">
<button id="prev" aria-label="Foto anterior">‹ Anterior</button>
<span id="count"></span>
<button id="next" aria-label="Foto siguiente">Siguiente ›</button>
<div id="credit"></div>
</div>
<script>
const pictures = @PICTURES@;
let at = @CURRENT@;
const view = document.getElementById('view'), pic = document.getElementById('pic');
function when(t) {
  const d = new Date(t);
  return isNaN(d) ? '' : d.toLocaleDateString('es-ES', {day: 'numeric', month: 'long', year: 'numeric'});
}
function show() {
  const p = pictures[at];
  view.className = p.panorama ? 'pano' : 'flat';
  pic.onload = () => { if (p.panorama) view.scrollLeft = (pic.scrollWidth - view.clientWidth) / 2; };
  pic.src = p.url;
  pic.alt = 'Foto a pie de calle' + (p.taken ? ', ' + when(p.taken) : '');
  document.getElementById('count').textContent = (at + 1) + ' de ' + pictures.length;
  document.getElementById('prev').disabled = at === 0;
  document.getElementById('next').disabled = at === pictures.length - 1;
  const parts = ['Foto de ' + (p.author || 'autor desconocido')];
  if (p.licence) parts.push('licencia ' + p.licence);
  if (p.taken) parts.push(when(p.taken));
  document.getElementById('credit').textContent = parts.join(' · ') + ' — Panoramax';
}
function step(by) { const n = at + by; if (n >= 0 && n < pictures.length) { at = n; show(); } }
document.getElementById('prev').onclick = () => step(-1);
document.getElementById('next').onclick = () => step(1);
document.addEventListener('keydown', e => {
  if (e.key === 'ArrowLeft') step(-1);
  if (e.key === 'ArrowRight') step(1);
});
// A panorama is dragged sideways to look around.
let drag = null;
view.addEventListener('mousedown', e => { drag = {x: e.clientX, left: view.scrollLeft}; e.preventDefault(); });
addEventListener('mouseup', () => { drag = null; });
addEventListener('mousemove', e => { if (drag) view.scrollLeft = drag.left - (e.clientX - drag.x); });
show();
</script></body></html>
)PAGE";

// Replaces the first occurrence only, and does nothing if the mark is absent.
void replace(std::string& s, std::string_view from, const std::string& to) {
    if (auto at = s.find(from); at != std::string::npos) s.replace(at, from.size(), to);
}

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer) {
    // Only the page itself; no link, form or new window goes anywhere.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // HTML loaded without a base address navigates to about:blank, so this is the load that
        // show() starts.
        if (uri && std::string_view(uri) == "about:blank") {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
    }
    // FALSE leaves responses to WebKit's default handling. Everything else that gets here, new
    // windows included, is ignored, and TRUE tells WebKit that the decision is made.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

}  // namespace

GtkStreetViewWindow::~GtkStreetViewWindow() {
    // The connections go first, while the view and window they were made on still exist. GTK holds
    // its own reference to a toplevel window, so it takes gtk_widget_destroy to remove it.
    signals_.clear();
    if (window_) gtk_widget_destroy(window_.get());
}

std::string GtkStreetViewWindow::page(const std::vector<StreetPicture>& pictures, size_t current) {
    bj::array list;
    std::set<std::string> origins;
    for (const auto& p : pictures) {
        const auto o = origin(p.imageURL);
        if (!o) continue;
        // A set, so many pictures from one host add a single source to the policy.
        origins.insert(*o);
        list.push_back(bj::object{{"url", p.imageURL},
                                  {"panorama", p.panorama},
                                  {"author", p.author},
                                  {"licence", p.licence},
                                  {"taken", p.taken}});
    }
    std::string allowed;
    for (const auto& o : origins) allowed += (allowed.empty() ? "" : " ") + o;
    std::string html = kPage;
    // With no accepted picture the policy gets the keyword 'none' as its image source.
    replace(html, "@ORIGINS@", allowed.empty() ? "'none'" : allowed);
    replace(html, "@PICTURES@", scriptJSON(list));
    // Keeps the start index within the list: with 3 entries, 7 becomes 2. The empty case is tested
    // first because size() - 1 would wrap round.
    replace(html, "@CURRENT@",
            std::to_string(list.empty() ? 0 : std::min(current, list.size() - 1)));
    return html;
}

void GtkStreetViewWindow::create() {
    context_ = GObjectPtr<WebKitWebContext>(webkit_web_context_new_ephemeral());
    // The web context can be given only at construction, hence g_object_new with the property.
    view_ = GObjectPtr<WebKitWebView>::ref(WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), nullptr)));
    auto* settings = webkit_web_view_get_settings(view_.get());
    // Scripts stay enabled, since the page's own buttons and dragging depend on them.
    g_object_set(settings, "enable-developer-extras", FALSE, "enable-html5-local-storage", FALSE,
                 "enable-html5-database", FALSE, "enable-webaudio", FALSE, "enable-webgl", FALSE,
                 "enable-media-stream", FALSE, nullptr);
    // Connected before show() loads anything, so the first load passes through the handler too.
    signals_.push_back(std::make_unique<SignalConnection>(
        view_.get(),
        g_signal_connect(view_.get(), "decide-policy", G_CALLBACK(onDecidePolicy), nullptr)));

    window_ = GObjectPtr<GtkWidget>::ref(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    auto* w = GTK_WINDOW(window_.get());
    gtk_window_set_icon_name(w, "velumo");
    gtk_window_set_default_size(w, kWidth, kHeight);
    gtk_container_add(GTK_CONTAINER(w), GTK_WIDGET(view_.get()));
    gtk_widget_show(GTK_WIDGET(view_.get()));
    // Closing only hides it: the next request shows it again.
    signals_.push_back(std::make_unique<SignalConnection>(
        w, g_signal_connect(w, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr)));
}

void GtkStreetViewWindow::show(const std::string& title, const std::vector<StreetPicture>& pictures,
                               size_t current) {
    if (!window_) create();
    auto* w = GTK_WINDOW(window_.get());
    webkit_web_view_load_html(view_.get(), page(pictures, current).c_str(), nullptr);
    gtk_window_set_title(w, title.c_str());
    // Undoes any resizing by the user, so that the centring below, which counts on kWidth and
    // kHeight, holds.
    gtk_window_resize(w, kWidth, kHeight);
    // Centred on the work area of the monitor it is on (the primary one at first).
    GdkDisplay* display = gtk_widget_get_display(window_.get());
    // The widget has no GdkWindow until it is realized, so before that the primary monitor is
    // asked for.
    GdkMonitor* monitor =
        gtk_widget_get_realized(window_.get())
            ? gdk_display_get_monitor_at_window(display, gtk_widget_get_window(window_.get()))
            : gdk_display_get_primary_monitor(display);
    // A display may have no primary monitor; the first one serves then, and with none at all the
    // window is not moved.
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (monitor) {
        GdkRectangle area;
        gdk_monitor_get_workarea(monitor, &area);
        // On a work area of 1920 by 1040 at (0, 27) the window goes to x = 470 and y = 27 + 210 =
        // 237.
        gtk_window_move(w, area.x + (area.width - kWidth) / 2,
                        area.y + (area.height - kHeight) / 2);
    }
    gtk_widget_show(window_.get());
    gtk_window_present(w);
}

void GtkStreetViewWindow::hide() {
    if (window_) gtk_widget_hide(window_.get());
}

}  // namespace velumo
