// The page against axe-core (tests/a11y, from npm), injected into the page in the real host: no
// serious or critical violation of WCAG 2.1 A and AA in any section, in both themes, with data in
// the lists. Tab reaches every control.

#include <gtest/gtest.h>

#include "core/AtomicFile.h"
#include "platform/linux/base/GlibExecutor.h"
#include "tests/integration/AppPage.h"
#include "tests/integration/WebKitHarness.h"

namespace velumo {
namespace {

using testing::runUntil;

// Each name serves both as the id of the section's element and as the data-view value of the
// control that opens it, so a section renamed in the page has to be renamed here too. The order
// matches the Control+number keys: 3 is "archivos", 7 is "ajustes".
constexpr const char* kSections[] = {"agenda",    "notas",       "archivos", "correo",
                                     "asistente", "inspiracion", "ajustes"};

// SetUp runs before every test here, so without axe-core the two keyboard tests are skipped as
// well, although they never call violations().
class AccessibilityTest : public ::testing::Test {
  protected:
    void SetUp() override {
        axe_ = readFile(VELUMO_SOURCE_DIR "/tests/a11y/node_modules/axe-core/axe.min.js");
        if (!axe_) GTEST_SKIP() << "axe-core is not installed (scripts/setup installs it with npm)";
        ASSERT_TRUE(ui.waitReady());
        // The script defines the global `axe`; the trailing 'ok' makes the value of the evaluation
        // a plain string. The next check stops the test if the global did not appear.
        ui.evaluate(*axe_ + "; 'ok'");
        ASSERT_EQ(ui.evaluate("typeof axe"), "object");
        // Something in every list.
        ui.evaluate(R"JS(
            localStorage.setItem('velumo.tareas', JSON.stringify([
              {id: '1', texto: 'Llamar al dentista', hecha: false, fecha: today(), vence: today(), hora: '18:00'},
              {id: '2', texto: 'Enviar la factura', hecha: true, fecha: today()}]));
            localStorage.setItem('velumo.notas', JSON.stringify([{id: 'n', titulo: 'Ideas', cuerpo: 'Un viaje a Lisboa', fecha: today()}]));
            localStorage.setItem('velumo.tablero', JSON.stringify([{id: 't', url: 'https://ejemplo.org/', archivo: '', titulo: 'Tapas', desc: 'Un sitio', tablero: ''}]));
            'ok')JS");
    }
    // The serious and critical violations in what the page shows now.
    std::string violations() {
        // axe.run answers through a promise, after this evaluation has returned 'ok', so the
        // outcome is left in window.axeResult. It is set to null first, or the result of the
        // previous run would pass for this one. Each violation becomes its rule and at most four
        // of its elements, as in "color-contrast [#a, #b]". A run that fails leaves a text too, so
        // it cannot look like a page without violations.
        ui.evaluate(
            "window.axeResult = null; axe.run(document, {runOnly: {type: 'tag', values: "
            "['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa']}}).then((r) => { "
            "window.axeResult = "
            "r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')"
            ".map((v) => v.id + ' [' + v.nodes.slice(0, 4).map((n) => n.target.join(' ')).join(', "
            "')"
            " + ']').join('; '); }).catch((e) => { window.axeResult = 'axe failed: ' + e; }); "
            "'ok'");
        std::string result;
        // An empty text is the good result, so "not finished" needs a mark of its own. If the wait
        // gives up, the mark stays in `result` and the caller's comparison with "" fails.
        runUntil([&] {
            result = ui.evaluate("window.axeResult === null ? '…' : window.axeResult");
            return result != "…";
        });
        return result;
    }
    void showAgenda() {
        // The dates count from today, so the data falls in the views on whatever day the test
        // runs. Congreso starts yesterday and lasts 72 hours, with `dur` capped at 24; Reunión
        // (09:00 to 10:30) and Llamada (09:30 to 10:30) overlap. The final click opens the first
        // listed event, so its details are checked as well.
        ui.evaluate(R"JS(
            const ev = (id, title, d, time, hours, place) => ({id, eid: id, title, date: addDays(today(), d),
              time, dur: Math.min(hours, 24), hours, place, cal: 'Personal', color: '#3366ff', calId: 'c',
              writable: true, rid: ''});
            window.velumoNative({calendars: [{id: 'c', title: 'Personal', color: '#3366ff', writable: true, source: ''}],
              events: [ev('a', 'Congreso', -1, '', 72, 'Palacio'), ev('b', 'Dentista', 1, '10:00', 1, ''),
                       ev('c', 'Reunión', 0, '09:00', 1.5, 'Sala 2'), ev('d', 'Llamada', 0, '09:30', 1, ''),
                       ...['08:00', '12:00', '16:00', '18:00'].map((t, i) => ev('m' + i, 'Clase ' + i, 2, t, 1, ''))],
              reminders: [{id: 'r', title: 'Renovar el DNI', date: today(), list: 'Recordatorios'}]});
            document.querySelector('#events .link').click(); 'ok')JS");
    }

    // Declared before `ui`, which is built on it and must be destroyed first.
    GlibExecutor executor;
    testing::AppPage ui{executor, [](Platform&) {}};
    std::optional<std::string> axe_;
};

// Each theme gets 11 checks: one for each of the seven sections, then three grid views and the
// search in the agenda.
TEST_F(AccessibilityTest, NoSeriousViolationInAnySectionInEitherTheme) {
    for (const char* theme : {"claro", "oscuro"}) {
        ui.evaluate(std::string("localStorage.setItem('velumo.tema', JSON.stringify('") + theme +
                    "')); applyTheme(); render(); 'ok'");
        for (const char* section : kSections) {
            ui.showSection(section);
            if (std::string(section) == "agenda") showAgenda();
            EXPECT_EQ(violations(), "") << section << " (" << theme << ")";
            if (std::string(section) != "agenda") continue;
            // The hour grid of the day and the week, and the month.
            for (const char* view : {"dia", "semana", "mes"}) {
                ui.evaluate(std::string("document.querySelector('[data-agenda-view=") + view +
                            "]').click(), 'ok'");
                // axe passes over hidden elements, so a grid that stayed hidden would give no
                // violations and prove nothing.
                EXPECT_EQ(ui.evaluate("String(document.getElementById('agenda-grid').hidden)"),
                          "false");
                EXPECT_EQ(violations(), "") << "agenda " << view << " (" << theme << ")";
            }
            ui.evaluate("document.querySelector('[data-agenda-view=lista]').click(), 'ok'");
            // The search's results.
            ui.evaluate(
                "(() => { const f = document.getElementById('agenda-find'); f.value = 'clase'; "
                "f.dispatchEvent(new Event('input')); return 'ok'; })()");
            EXPECT_EQ(ui.evaluate("String(document.getElementById('agenda-found-card').hidden)"),
                      "false");
            EXPECT_EQ(violations(), "") << "agenda search (" << theme << ")";
            // A value set from script fires no event, hence the explicit "input". Clearing the
            // search keeps it out of the next theme's pass.
            ui.evaluate(
                "(() => { const f = document.getElementById('agenda-find'); f.value = ''; "
                "f.dispatchEvent(new Event('input')); return 'ok'; })()");
        }
    }
}

TEST_F(AccessibilityTest, ControlAndANumberOpenTheSections) {
    // "agenda" comes last, when the other two keys have already led away from it.
    for (const auto& [key, section] :
         {std::pair{"3", "archivos"}, {"7", "ajustes"}, {"1", "agenda"}}) {
        ui.evaluate(std::string("document.dispatchEvent(new KeyboardEvent('keydown', {key: '") +
                    key + "', ctrlKey: true})), 'ok'");
        EXPECT_EQ(
            ui.evaluate(std::string("String(document.getElementById('") + section + "').hidden)"),
            "false")
            << key;
    }
}

TEST_F(AccessibilityTest, TabReachesEveryControlOfASection) {
    for (const char* section : kSections) {
        // No Tab is pressed: reachability is worked out from the DOM. A null offsetParent leaves
        // out what is not displayed, but an element with visibility hidden still has one, so that
        // is tested apart. A visible button with tabindex -1 is reported by its id, or by the
        // first 60 characters of its HTML.
        ui.evaluate(std::string("document.querySelector('[data-view=") + section +
                    "]').click(), 'ok'");
        // Every visible control of the section, and whether it can take the focus from Tab.
        const std::string unreachable = ui.evaluate(
            std::string("Array.from(document.querySelectorAll('#") + section +
            " :is(button, input, select, textarea, a[href], [tabindex])')).filter((e) => "
            "e.offsetParent !== null && !e.disabled && (e.tabIndex < 0 || "
            "getComputedStyle(e).visibility === 'hidden')).map((e) => e.id || e.outerHTML.slice(0, "
            "60)).join(', ')");
        EXPECT_EQ(unreachable, "") << section;
    }
}

}  // namespace
}  // namespace velumo
