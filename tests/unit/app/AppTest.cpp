#include "app/App.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/MainMenu.h"
#include "core/Json.h"
#include "tests/fakes/FakePlatform.h"
#include "tests/support/TempHome.h"

namespace velumo {
namespace {

using namespace std::chrono_literals;

class AppTest : public ::testing::Test {
  protected:
    AppTest() {
        std::filesystem::create_directories(home.path() / "page");
        std::ofstream(home.path() / "page/index.html") << "<!DOCTYPE html>";
        app = std::make_unique<App>(fake.platform, AppConfig{.pageFolder = home.path() / "page"});
        fake.application.run(*app, mainMenu());
        main = fake.webViews.created.at(0);
    }

    void post(const char* json) {
        app->host().didReceiveMessage(*main, {.body = *json::parse(json),
                                              .isMainFrame = true,
                                              .frameURL = "file:///page/index.html"});
    }

    testing::TempHome home;
    fakes::FakePlatform fake;
    std::unique_ptr<App> app;
    fakes::FakeWebView* main = nullptr;
    fakes::ManualExecutor& ex() { return fake.executor; }
};

TEST_F(AppTest, LaunchOpensTheMainWindowWithThePage) {
    ASSERT_NE(fake.windows.main, nullptr);
    EXPECT_EQ(fake.windows.main->spec.title, "Velumo");
    EXPECT_EQ(fake.windows.main->spec.width, 1320);
    EXPECT_EQ(fake.windows.main->spec.height, 860);
    EXPECT_TRUE(fake.windows.main->opened);
    EXPECT_EQ(fake.windows.main->content, main);
    EXPECT_EQ(main->loads.size(), 1u);
    EXPECT_TRUE(main->config.drawsBackground);
    EXPECT_NE(main->config.uiDelegate, nullptr);
    // The watchdog's first probe comes 4 seconds later.
    ex().advance(4s);
    EXPECT_EQ(main->scripts.back(), "typeof ready");
}

TEST_F(AppTest, ReadyIsSetByTheMainPageAndNeverCleared) {
    EXPECT_FALSE(app->ready());
    post(R"({"op":"ready"})");
    EXPECT_TRUE(app->ready());
    app->host().webProcessTerminated(*main);
    EXPECT_TRUE(app->ready());
}

TEST_F(AppTest, ChangedFromTheMainPageWithoutPanelSendsNothing) {
    post(R"({"op":"changed"})");
    ex().runUntilIdle();
    for (const auto& s : main->scripts) EXPECT_EQ(s.find("reload"), std::string::npos);
}

TEST_F(AppTest, ReopenAndSettingsBringTheWindowForward) {
    fake.windows.main->hide();
    app->handleReopen();
    EXPECT_TRUE(fake.windows.main->visible());
    EXPECT_EQ(main->loads.size(), 1u);  // same page, not reloaded

    app->menuActionChosen(MenuAction::openSettings);
    ex().runUntilIdle();
    EXPECT_EQ(main->scripts.back(), R"(window.velumoNative({"go":{"view":"ajustes"}}))");
}

TEST_F(AppTest, MenuActionsReachTheWindowAndTheApplication) {
    app->menuActionChosen(MenuAction::copy);
    app->menuActionChosen(MenuAction::selectAll);
    EXPECT_EQ(fake.windows.main->commands,
              (std::vector<MenuAction>{MenuAction::copy, MenuAction::selectAll}));
    app->menuActionChosen(MenuAction::close);
    EXPECT_FALSE(fake.windows.main->visible());
    app->menuActionChosen(MenuAction::minimize);
    EXPECT_TRUE(fake.windows.main->minimized);
    app->menuActionChosen(MenuAction::quit);
    EXPECT_EQ(fake.application.terminations, 1);
}

TEST(MainMenu, HasTheThreeSubmenusWithTheirKeys) {
    const auto menu = mainMenu();
    ASSERT_EQ(menu.size(), 3u);
    EXPECT_EQ(menu[0].title, "Velumo");
    EXPECT_EQ(menu[1].title, "Edición");
    EXPECT_EQ(menu[2].title, "Ventana");
    std::string keys;
    size_t items = 0;
    for (const auto& sub : menu)
        for (const auto& item : sub.items) {
            keys += item.key.value_or('-');
            ++items;
        }
    EXPECT_EQ(items, 11u);
    EXPECT_EQ(keys, ",-hqzxcvamw");
    EXPECT_EQ(menu[0].items[0].title, "Ajustes…");
    EXPECT_EQ(menu[0].items[3].title, "Salir de Velumo");
}

}  // namespace
}  // namespace velumo
