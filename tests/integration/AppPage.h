#pragma once
// The real App with the bundled page in a real web view, on the fakes for everything the test
// does not name: for end-to-end tests of a section of the page. No window shows the page here;
// its text is read with textContent.

#include <functional>
#include <optional>
#include <string>

#include "app/App.h"
#include "app/MainMenu.h"
#include "platform/linux/GlibExecutor.h"
#include "tests/fakes/FakePlatform.h"
#include "tests/integration/WebKitHarness.h"

namespace velumo::testing {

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

  private:
    fakes::FakePlatform fake_;
    Platform platform_;
    App app_;
};

}  // namespace velumo::testing
