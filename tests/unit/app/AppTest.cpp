/*
 * Runs the whole App against a fake platform, from launch to menu, panel and settings. The
 * constructor of the main fixture launches it, so its tests begin with the main window and web
 * view in place but with the page not yet ready. Messages enter through the host as if a page had
 * posted them, and results are read from the scripts, loads and window state that the fakes
 * record. Work that is queued or delayed appears after the executor has run or its clock has
 * moved.
 */
#include "app/App.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "app/MainMenu.h"
#include "core/Json.h"
#include "tests/fakes/FakePlatform.h"
#include "tests/support/TempHome.h"

namespace velumo {
namespace {

using namespace std::chrono_literals;

// The page file is written before the launch because a missing index.html leaves the mini view
// unloaded. app is declared after fake, so it is destroyed while the platform it refers to still
// exists.
class AppTest : public ::testing::Test {
  protected:
    AppTest() {
        std::filesystem::create_directories(home.path() / "page");
        std::ofstream(home.path() / "page/index.html") << "<!DOCTYPE html>";
        app = std::make_unique<App>(fake.platform, AppConfig{.pageFolder = home.path() / "page"});
        fake.application.run(*app, mainMenu());
        // The main view is the first one created; the panel's mini view, when there is one, is the
        // second.
        main = fake.webViews.created.at(0);
    }

    // Hands the message straight to the host, so the handler has run on return; scripts that go
    // through the executor still need runUntilIdle() or advance().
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

// The launch leaves the calendars alone; after the window's first frame they are read once
// (when the page has read them before), and that read serves the page's first sync; the watch
// of their changes starts after it.
TEST_F(AppTest, TheCalendarsAreReadOnceAfterTheFirstFrame) {
    // Set after the launch but before the first frame, so the setting has to be looked up when the
    // frame arrives.
    fake.settings.set("agendaLeida", true);
    ex().runUntilIdle();
    EXPECT_EQ(fake.calendar.watches, 0);
    EXPECT_TRUE(fake.calendar.windows.empty());
    ASSERT_TRUE(fake.windows.main->firstFrame);
    fake.windows.main->firstFrame();
    // One recorded window stands for one read of the calendars. The count stays at 1 through the
    // first sync, which shows that the sync used this read.
    EXPECT_EQ(fake.calendar.windows.size(), 1u);
    post(R"({"op":"ready"})");
    main->scripts.clear();
    post(R"({"op":"sync"})");
    ex().runUntilIdle();
    EXPECT_EQ(fake.calendar.windows.size(), 1u);
    EXPECT_EQ(fake.calendar.watches, 1);
    ASSERT_FALSE(main->scripts.empty());
    EXPECT_NE(main->scripts.back().find("\"events\""), std::string::npos);
    post(R"({"op":"sync"})");  // a later sync reads again
    ex().runUntilIdle();
    EXPECT_EQ(fake.calendar.windows.size(), 2u);
}

TEST_F(AppTest, ReadyIsSetByTheMainPageAndNeverCleared) {
    EXPECT_FALSE(app->ready());
    post(R"({"op":"ready"})");
    EXPECT_TRUE(app->ready());
    // A lost web process does not take readiness back, although the page will have to load again.
    app->host().webProcessTerminated(*main);
    EXPECT_TRUE(app->ready());
}

TEST_F(AppTest, ChangedFromTheMainPageWithoutPanelSendsNothing) {
    post(R"({"op":"changed"})");
    ex().runUntilIdle();
    // The page that reports a change does not get its own change back as a reload.
    for (const auto& s : main->scripts) EXPECT_EQ(s.find("reload"), std::string::npos);
}

TEST_F(AppTest, ReopenAndSettingsBringTheWindowForward) {
    fake.windows.main->hide();
    app->handleReopen();
    EXPECT_TRUE(fake.windows.main->visible());
    EXPECT_EQ(main->loads.size(), 1u);  // same page, not reloaded

    app->menuActionChosen(MenuAction::openSettings);
    ex().runUntilIdle();
    // This goes out although the page has not posted "ready", unlike the items from outside in the
    // next test.
    EXPECT_EQ(main->scripts.back(), R"(window.velumoNative({"go":{"view":"ajustes"}}))");
}

TEST_F(AppTest, ItemsFromOutsideWaitForReadyAndAskWhenThereIsNoText) {
    fake.windows.main->hide();
    app->textArrived("uno");
    EXPECT_TRUE(fake.windows.main->visible());  // the window comes forward at once
    // The answers are used in order: the first call without text gets "dos", the second is
    // cancelled and must send nothing.
    fake.dialogs.promptAnswers = {"dos", std::nullopt};
    app->textArrived(std::nullopt);  // asked, answered
    app->textArrived(std::nullopt);  // asked, cancelled
    // 36 is the length of a UUID written with hyphens.
    EXPECT_EQ(app->noteArrived("Nota", "Cuerpo").size(), 36u);
    EXPECT_EQ(
        std::count(fake.dialogs.messages.begin(), fake.dialogs.messages.end(), "¿Qué apunto?"), 2);
    ex().runUntilIdle();
    // Picks out the scripts for items from outside, since other pushes may lie between them.
    auto pushed = [&] {
        std::vector<std::string> out;
        for (const auto& s : main->scripts)
            if (s.find("siri") != std::string::npos) out.push_back(s);
        return out;
    };
    EXPECT_TRUE(pushed().empty());
    post(R"({"op":"ready"})");
    ex().runUntilIdle();
    // Waiting items keep their order of arrival, and the note shares one queue with the texts.
    EXPECT_EQ(
        pushed(),
        (std::vector<std::string>{
            R"(window.velumoNative({"siri":"uno"}))", R"(window.velumoNative({"siri":"dos"}))",
            R"(window.velumoNative({"siriNote":{"title":"Nota","body":"Cuerpo"}}))"}));
}

TEST_F(AppTest, MenuActionsReachTheWindowAndTheApplication) {
    app->menuActionChosen(MenuAction::copy);
    app->menuActionChosen(MenuAction::selectAll);
    EXPECT_EQ(fake.windows.main->commands,
              (std::vector<EditingCommand>{EditingCommand::copy, EditingCommand::selectAll}));
    // Closing hides the window and does not end the program; the minimize and quit actions below
    // still work after it.
    app->menuActionChosen(MenuAction::close);
    EXPECT_FALSE(fake.windows.main->visible());
    app->menuActionChosen(MenuAction::minimize);
    EXPECT_TRUE(fake.windows.main->minimized);
    app->menuActionChosen(MenuAction::quit);
    EXPECT_EQ(fake.application.terminations, 1);
}

TEST_F(AppTest, FirstStartShowsTheStatusItemAndTheLauncherIcon) {
    EXPECT_TRUE(fake.statusItem.installed());
    EXPECT_FALSE(fake.windows.main->skipTaskbar);
    ASSERT_EQ(fake.webViews.created.size(), 2u);
    auto* mini = fake.webViews.created[1];
    EXPECT_FALSE(mini->config.drawsBackground);
    EXPECT_EQ(mini->config.uiDelegate, nullptr);
    EXPECT_EQ(mini->config.width, 380);
    EXPECT_EQ(mini->config.height, 560);
    EXPECT_EQ(fake.panel.content, mini);
    // The panel's page (and its copy of the data) loads a second after the main page is ready:
    // they share one web process.
    EXPECT_TRUE(mini->loads.empty());
    EXPECT_TRUE(mini->userScripts.empty());
    post(R"({"op":"ready"})");
    ex().advance(999ms);
    EXPECT_TRUE(mini->loads.empty());
    // A second "ready" just before the second is over neither restarts the wait nor causes a
    // second load.
    post(R"({"op":"ready"})");
    ex().advance(1ms);
    EXPECT_EQ(mini->userScripts.size(), 1u);
    ASSERT_EQ(mini->loads.size(), 1u);
    EXPECT_TRUE(mini->loads[0].ends_with("index.html?mini=1"));
}

TEST_F(AppTest, ThePanelOpenedBeforeTheMainPageIsReadyLoadsItsPage) {
    auto* mini = fake.webViews.created.at(1);
    ASSERT_TRUE(fake.statusItem.installed());
    // Opening the panel loads its page at once, without waiting for the main page or the
    // one-second delay, and the "ready" that follows must not load it again.
    fake.statusItem.click({.x = 100, .y = 0, .width = 24, .height = 24});
    ASSERT_EQ(mini->loads.size(), 1u);
    post(R"({"op":"ready"})");
    EXPECT_EQ(mini->loads.size(), 1u);
}

TEST_F(AppTest, ChangesWaitingForTheHiddenPanelReachItBeforeItIsShown) {
    post(R"({"op":"ready"})");
    auto* mini = fake.webViews.created.at(1);
    mini->scripts.clear();
    post(R"({"op":"lsSet","k":"tarea","v":"pan"})");
    // While the panel is hidden the change is held back, and the click delivers it.
    EXPECT_TRUE(mini->scripts.empty());
    fake.statusItem.click({.x = 100, .y = 0, .width = 24, .height = 24});
    ASSERT_GE(mini->scripts.size(), 2u);
    // The new value has to come before the reload: a page that reloaded first would draw itself
    // from its old copy of the data.
    EXPECT_NE(mini->scripts[0].find(R"(["tarea","pan"])"), std::string::npos);
    EXPECT_NE(mini->scripts[1].find("reload:1"), std::string::npos);
}

// Unlike AppTest, the launch is a separate step, so that a test can store settings first. The page
// folder does not exist, so there is no index.html to load.
class LaunchSettingsTest : public ::testing::Test {
  protected:
    void launch() {
        app = std::make_unique<App>(fake.platform, AppConfig{.pageFolder = "/nonexistent"});
        fake.application.run(*app, mainMenu());
    }
    fakes::FakePlatform fake;
    std::unique_ptr<App> app;
};

TEST_F(LaunchSettingsTest, NoStatusItemMeansTheLauncherIconStays) {
    fake.settings.set("menubar", false);
    fake.settings.set("dock", false);
    launch();
    EXPECT_FALSE(fake.statusItem.installed());
    // "dock" is off too, but without a status item the launcher icon is kept; otherwise neither
    // would be left to reach the program by.
    EXPECT_FALSE(fake.windows.main->skipTaskbar);
    EXPECT_EQ(fake.webViews.created.size(), 1u);
}

TEST_F(LaunchSettingsTest, DockOffIsHonouredWhileTheStatusItemIsOn) {
    fake.settings.set("dock", false);
    launch();
    EXPECT_TRUE(fake.statusItem.installed());
    EXPECT_TRUE(fake.windows.main->skipTaskbar);
    // Without index.html the mini view stays empty and is never probed.
    EXPECT_TRUE(fake.webViews.created.at(1)->loads.empty());
    // A minute is far beyond the 4 seconds after which a loaded page gets its first probe.
    fake.executor.advance(std::chrono::minutes(1));
    EXPECT_TRUE(fake.webViews.created.at(1)->scripts.empty());
}

TEST_F(AppTest, MiniOpsFromTheMiniPage) {
    // Messages are told apart by the view they come from, so the same op can be accepted from one
    // page and ignored from the other.
    auto* mini = fake.webViews.created.at(1);
    auto fromMini = [&](const char* json) {
        app->host().didReceiveMessage(*mini, {.body = *json::parse(json),
                                              .isMainFrame = true,
                                              .frameURL = "file:///page/index.html?mini=1"});
    };
    fromMini(R"({"op":"look"})");
    EXPECT_EQ(fake.panel.dark, true);
    // Just a JSON false gives the light look; a missing value and a text both end as dark.
    fromMini(R"({"op":"look","dark":"no"})");
    EXPECT_EQ(fake.panel.dark, true);
    fromMini(R"({"op":"look","dark":false})");
    EXPECT_EQ(fake.panel.dark, false);

    fake.statusItem.click({1000, 0, 20, 28});
    fromMini(R"({"op":"size"})");
    // A height has to be a number. Without one, or with the text "300", the panel stays at 520.
    fromMini(R"({"op":"size","h":"300"})");
    EXPECT_EQ(fake.panel.current.height, 520);
    fromMini(R"({"op":"size","h":300})");
    EXPECT_EQ(fake.panel.current.height, 300);

    mini->scripts.clear();
    fromMini(R"({"op":"sync"})");              // no agenda read yet: nothing
    fromMini(R"({"op":"notify","list":[]})");  // not a mini op
    fake.executor.runUntilIdle();
    EXPECT_TRUE(mini->scripts.empty());

    fromMini(R"({"op":"changed"})");
    // A change in one page reloads the other. This script is there without running the executor,
    // and its key has no quotes because it is a JavaScript literal and not serialised JSON.
    EXPECT_EQ(main->scripts.back(), "window.velumoNative({reload:1})");
    ASSERT_TRUE(fake.panel.visible());
    post(R"({"op":"changed"})");  // the panel is visible: the mini page reloads
    ASSERT_FALSE(mini->scripts.empty());
    EXPECT_EQ(mini->scripts.back(), "window.velumoNative({reload:1})");

    fromMini(R"({"op":"open"})");
    // "open" closes the panel and sends the main page an empty "go", which names no view.
    EXPECT_FALSE(fake.panel.visible());
    fake.executor.runUntilIdle();
    EXPECT_EQ(main->scripts.back(), R"(window.velumoNative({"go":{}}))");
    post(R"({"op":"open"})");  // not a main op
    post(R"({"op":"close"})");
}

TEST_F(AppTest, MenubarOffWhileThePanelIsOpenHidesItAndShowsTheLauncherIcon) {
    fake.statusItem.click({1000, 0, 20, 28});
    ASSERT_TRUE(fake.panel.visible());
    // Set by hand so that the check below can see it cleared: with the status item gone, the
    // launcher icon has to return.
    fake.windows.main->skipTaskbar = true;
    post(R"({"op":"prefs","menubar":false})");
    EXPECT_FALSE(fake.panel.visible());
    EXPECT_FALSE(fake.statusItem.installed());
    EXPECT_FALSE(fake.windows.main->skipTaskbar);
    post(R"({"op":"prefs","menubar":true})");
    EXPECT_TRUE(fake.statusItem.installed());
    EXPECT_EQ(fake.webViews.created.size(), 2u);
    // The one load came from the click at the start. Switching the item off and on again keeps the
    // same view with its page.
    EXPECT_EQ(fake.webViews.created[1]->loads.size(), 1u);  // not reloaded
}

TEST_F(AppTest, HoyOpensThePanelFromTheMenuAndFromOutsideAlsoWithTheItemOff) {
    post(R"({"op":"prefs","menubar":false})");
    fake.statusItem.setHost(false);
    // Both routes must open the panel with no status item to place it by. The panel is dismissed
    // after the first, so the second has to open it anew.
    for (int route = 0; route < 2; ++route) {
        if (route == 0)
            app->menuItemChosen("hoy");
        else
            app->todayRequested();
        EXPECT_TRUE(fake.panel.visible()) << route;
        fake.panel.dismissed();
        ex().advance(1s);
    }
    EXPECT_EQ(fake.webViews.created.size(), 2u);  // the mini page, made once
    // The main page hears that this desktop shows no items, also again after a reload.
    post(R"({"op":"ready"})");
    fake.executor.runUntilIdle();
    EXPECT_NE(std::find(main->scripts.begin(), main->scripts.end(),
                        R"(window.velumoNative({"tray":false}))"),
              main->scripts.end());
}

TEST(MainMenu, HasTheThreeSubmenusWithTheirKeys) {
    const auto menu = mainMenu();
    ASSERT_EQ(menu.size(), 3u);
    EXPECT_EQ(menu[0].title, "Velumo");
    EXPECT_EQ(menu[1].title, "Edición");
    EXPECT_EQ(menu[2].title, "Ventana");
    // The keys of all items in menu order, with a dash for an item that has none. The first
    // submenu begins with ",-hq": Ajustes has the comma and Salir the q. Moving an item or
    // changing its key changes this text.
    std::string keys;
    size_t items = 0;
    for (const auto& sub : menu)
        for (const auto& item : sub.items) {
            keys += item.key.value_or('-');
            ++items;
        }
    EXPECT_EQ(items, 12u);
    EXPECT_EQ(keys, ",-hqzxcva-mw");
    EXPECT_EQ(menu[2].items[0].title, "Hoy");
    EXPECT_EQ(menu[0].items[0].title, "Ajustes…");
    EXPECT_EQ(menu[0].items[3].title, "Salir de Velumo");
    // A build that makes no update checks has no item for them.
    const auto without = mainMenu(false);
    for (const auto& item : without.front().items) EXPECT_NE(item.title, "Buscar actualizaciones…");
    // One item fewer proves that the update check was left out and nothing else went with it.
    EXPECT_EQ(without.front().items.size(), menu.front().items.size() - 1);
}

}  // namespace
}  // namespace velumo
