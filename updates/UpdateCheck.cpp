/*
 * Compares the build number in a fetched manifest with the local one and tells the page, and
 * sometimes the person, about a newer build. Page requests and the timers both enter through
 * checkForUpdates; the reply passes through parseManifest and ends in answered, where the
 * `interactive` flag carried along decides whether dialogs appear. A newer build leaves its
 * address in updURL_, which openDownload later reads, so that operation has no effect until a
 * check has found one.
 */
#include "updates/UpdateCheck.h"

#include <cctype>
#include <cmath>

#include "bridge/Dispatcher.h"
#include "core/Json.h"
#include "core/Url.h"

namespace velumo {

namespace bj = boost::json;

UpdateCheck::UpdateCheck(Deps deps) : d_(std::move(deps)) {}

UpdateCheck::~UpdateCheck() = default;

void UpdateCheck::registerOps(Dispatcher& d) {
    d.addMainOp("updCheck", [this](const bj::object&) { checkForUpdates(true); });
    d.addMainOp("updOpen", [this](const bj::object&) { openDownload(); });
}

long long UpdateCheck::localBuild(const std::string& text) {
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    // A lone sign or empty text counts as 0. Up to 18 digits always fit in a long long, whose
    // maximum has 19, so std::stoll below cannot throw out of range.
    if (i == text.size() || text.size() - i > 18) return 0;
    for (size_t k = i; k < text.size(); ++k)
        if (!std::isdigit((unsigned char)text[k])) return 0;
    return std::stoll(text);
}

std::optional<UpdateCheck::Manifest> UpdateCheck::parseManifest(const std::string& body) {
    const auto v = json::parse(body);
    if (!v || !v->is_object()) return std::nullopt;
    const auto& o = v->as_object();
    const bj::value* build = o.if_contains("build");
    const bj::value* version = o.if_contains("version");
    const bj::value* address = o.if_contains("url");
    if (!build || !version || !version->is_string() || !address || !address->is_string())
        return std::nullopt;
    Manifest m;
    // An integer: whole and within range (1e300 or 4.5 are not build numbers).
    if (build->is_int64())
        m.build = build->as_int64();
    else if (build->is_uint64() && build->as_uint64() <= uint64_t(INT64_MAX))
        m.build = (long long)build->as_uint64();
    else
        return std::nullopt;
    m.version = std::string(version->as_string());
    m.url = std::string(address->as_string());
    // The address ends up in openURL, so a manifest with any other scheme is rejected whole,
    // before its build number can count as an update.
    if (!url::parses(m.url) || url::scheme(m.url) != "https") return std::nullopt;
    // Notes are optional: missing or of another type, they stay empty and the manifest still
    // holds.
    if (const bj::value* notes = o.if_contains("notes"); notes && notes->is_string())
        m.notes = std::string(notes->as_string());
    return m;
}

void UpdateCheck::checkForUpdates(bool interactive) {
    if (!enabled()) {
        // A distribution's package: the asking person learns where updates come from.
        if (interactive)
            d_.dialogs.ask(kAlertTitle, "Las actualizaciones llegan con tu sistema",
                           "Esta versión de Velumo se actualiza con los demás programas del "
                           "sistema.",
                           {}, [](size_t) {});
        return;
    }
    inFlight_.add(d_.http.get({.url = d_.manifestURL,
                               .timeout = std::chrono::seconds(20),
                               .deadline = std::chrono::seconds(20),
                               .userAgent = "Velumo",
                               .maxBodyBytes = 1 << 20},
                              [this, interactive](HttpResponse response) {
                                  // Only the body counts; the status is not looked at.
                                  std::optional<Manifest> manifest;
                                  // A body cut at the 1 MiB limit is treated like a failed
                                  // request: the manifest stays empty.
                                  if (!response.failed && !response.truncated)
                                      manifest = parseManifest(response.body);
                                  answered(interactive, manifest);
                              }));
}

void UpdateCheck::answered(bool interactive, std::optional<Manifest> manifest) {
    if (!manifest) {
        if (interactive)
            d_.dialogs.ask(kAlertTitle, "No se ha podido comprobar",
                           "Revisa tu conexión a internet e inténtalo otra vez.", {},
                           [](size_t) {});
        return;
    }
    // Strictly less: local "41" against 42 announces an update, against 41 it does not. Unreadable
    // local text becomes 0, so any positive build counts as newer.
    if (localBuild(d_.buildText) < manifest->build) {
        updURL_ = manifest->url;
        // Silent checks push too, so the page hears of the update again at each check that finds
        // it.
        d_.push.push({{"upd", {{"version", manifest->version}, {"notes", manifest->notes}}}});
        if (!interactive) return;
        d_.dialogs.ask(
            kAlertTitle, "Hay una versión nueva: Velumo " + manifest->version,
            manifest->notes +
                "\n\nSe descargará la versión nueva. Instálala para cambiar la antigua. "
                "Tus datos no se tocan.",
            {"Descargar", "Más tarde"},
            [this, url = manifest->url, asked = inFlight_.add(Request::start())](size_t chosen) {
                // Index 0 is "Descargar". The cancelled test comes first so that a late answer
                // does not reach d_ through `this`. The url is the dialog's own copy, unaffected
                // if a later check replaces updURL_.
                if (!asked.cancelled() && chosen == 0) d_.workspace.openURL(url);
            });
        return;
    }
    if (interactive)
        d_.dialogs.ask(kAlertTitle, "Tienes la última versión",
                       "Velumo " + d_.versionText + " es la versión más reciente.", {},
                       [](size_t) {});
}

void UpdateCheck::pageReady() {
    // Without checks the page offers none either: Ajustes says where updates come from.
    if (!enabled()) d_.push.push({{"updSystem", true}});
    startSchedule();
}

void UpdateCheck::startSchedule() {
    // pageReady may run many times; the flag keeps a second chain of timers from starting.
    if (scheduled_ || !enabled()) return;
    scheduled_ = true;
    inFlight_.add(d_.executor.main().postAfter(kFirstDelay, [this] { checkForUpdates(false); }));
    // Both delays count from now, so checks fall at about 8 s, 12 h and 24 h.
    inFlight_.add(d_.executor.main().postAfter(kInterval, [this] { tick(); }));
}

void UpdateCheck::tick() {
    checkForUpdates(false);
    // Each tick arms the next one, whatever the outcome of its check, so a failed request does not
    // end the schedule.
    inFlight_.add(d_.executor.main().postAfter(kInterval, [this] { tick(); }));
}

void UpdateCheck::openDownload() {
    if (updURL_) d_.workspace.openURL(*updURL_);
}

}  // namespace velumo
