#pragma once
// The real App with the bundled page in a real web view, on the fakes for everything the test
// does not name: for end-to-end tests of a section of the page. No window shows the page here;
// its text is read with textContent.

#include <functional>
#include <map>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

#include "app/App.h"
#include "app/MainMenu.h"
#include "platform/linux/base/GlibExecutor.h"
#include "tests/fakes/FakePlatform.h"
#include "tests/integration/WebKitHarness.h"

namespace velumo::testing {

// Shows a section of the bundled page as a click on its button does, and waits until the host
// has answered the requests the section makes when shown (core.js, `show`): each answer is a
// message holding one of the keys of its group.
inline void showSection(const std::function<std::string(const std::string&)>& evaluate,
                        const std::string& section,
                        const std::source_location where = std::source_location::current()) {
    static const std::map<std::string, std::vector<std::vector<std::string>>> kAnswers = {
        // The agenda is asked for only while the page has none (core.js): not waited for.
        {"agenda", {{"contacts", "contactsError"}}},
        {"archivos", {{"files"}}},
        {"ajustes", {{"login"}, {"mailAccounts"}, {"settings"}}},
        {"correo", {{"mail"}}},
        {"asistente", {{"ai"}}},
    };
    // Every message from the host, by its keys, from now on.
    evaluate(
        "if (!window.__hostKeys) { const take = window.velumoNative; window.velumoNative = (m) => "
        "{ if (m && typeof m === 'object') window.__hostKeys.push(...Object.keys(m)); return "
        "take(m); }; } window.__hostKeys = []; 'ok'");
    evaluate("document.querySelector('[data-view=" + section + "]').click(), 'ok'");
    const auto it = kAnswers.find(section);
    if (it == kAnswers.end()) return;
    runUntil(
        [&] {
            const std::string keys = "," + evaluate("window.__hostKeys.join(',')") + ",";
            for (const auto& group : it->second) {
                bool answered = false;
                for (const auto& key : group)
                    answered = answered || keys.find("," + key + ",") != std::string::npos;
                if (!answered) return false;
            }
            return true;
        },
        kPatience, where);
}

// Waits until the page has been painted as it is now (two frames of the engine).
inline void waitPainted(const std::function<std::string(const std::string&)>& evaluate,
                        const std::source_location where = std::source_location::current()) {
    evaluate(
        "window.__painted = false; requestAnimationFrame(() => requestAnimationFrame(() => "
        "window.__painted = true)); 'ok'");
    runUntil([&] { return evaluate("String(window.__painted)") == "true"; }, kPatience, where);
}

class AppPage {
  public:
    // `configure` puts the real services of the test into the platform. The executor is the
    // test's, declared before those services: they may still post to it until they are gone.
    AppPage(GlibExecutor& executor, const std::function<void(Platform&)>& configure)
        : platform_(fake_.with([&](Platform& p) {
              p.executor = executor;
              p.webViews = WebKitHarness::factory();
              configure(p);
          })),
          app_(platform_, {.pageFolder = VELUMO_SOURCE_DIR "/resources"}) {
        fake_.application.run(app_, mainMenu());
    }

    App& app() { return app_; }
    bool waitReady(const std::source_location where = std::source_location::current()) {
        return runUntil([&] { return app_.ready(); }, kPatience, where);
    }

    // Evaluates a script in the main page and waits for its result ("" without one).
    std::string evaluate(const std::string& script,
                         const std::source_location where = std::source_location::current()) {
        std::optional<std::string> result;
        bool done = false;
        static_cast<WebKitView*>(app_.webView(Page::main))->evaluate(script, [&](auto r) {
            result = r;
            done = true;
        });
        runUntil([&] { return done; }, kPatience, where);
        return result.value_or("");
    }
    std::string text(const std::string& id) {
        return evaluate("document.getElementById('" + id + "').textContent");
    }
    void showSection(const std::string& section,
                     const std::source_location where = std::source_location::current()) {
        testing::showSection([this](const std::string& js) { return evaluate(js); }, section,
                             where);
    }

  private:
    fakes::FakePlatform fake_;
    Platform platform_;
    App app_;
};

}  // namespace velumo::testing
