/*
 * Covers where the menu bar panel opens, when it hides and what the main and mini pages are told.
 * The placement tests call placePanel with plain rectangles; the others click a fake status item
 * or call MenuBar directly, then read the fake panel's rectangle, the scripts run in the mini page
 * and the pushed messages. Time moves only when a test advances the ManualExecutor, so the reopen
 * guard can be checked to the millisecond. Whether an item is installed, hosted and already
 * clicked decides where showPanel puts the panel.
 */
#include "menubar/MenuBar.h"

#include <gtest/gtest.h>

#include "tests/fakes/FakeDesktop.h"
#include "tests/fakes/FakeWebView.h"
#include "tests/fakes/ManualExecutor.h"

namespace velumo {
namespace {

using namespace std::chrono_literals;
namespace bj = boost::json;

TEST(PanelPlacement, CentredUnderTheItemAndKeptInsideTheWorkArea) {
    const Rect screen{0, 0, 1920, 1080};
    struct Case {
        const char* what;
        Rect button, area;
        double x, y;
    };
    // x is the button's centre less half the panel's 380, kept 8 from the sides; y is 6 below the
    // button but not above the area's top. For "middle" that is 1000 + 12 - 190 = 822 and 28 + 6 =
    // 34. In the top bar 4 + 6 = 10 is raised to 32.
    const Case cases[] = {
        {"middle", {1000, 0, 24, 28}, screen, 1012 - 190, 34},
        {"far right", {1900, 0, 20, 28}, screen, 1920 - 380 - 8, 34},
        {"far left", {2, 0, 20, 28}, screen, 8, 34},
        {"a click point", {700, 30, 0, 0}, screen, 510, 36},
        {"narrow screen: the right bound wins",
         {100, 0, 20, 28},
         {0, 0, 300, 800},
         300 - 380 - 8,
         34},
        {"work area offset", {1000, 30, 20, 20}, {64, 30, 1856, 1050}, 820, 56},
        {"a click inside the top bar", {700, 4, 0, 0}, {0, 32, 1920, 1048}, 510, 32},
    };
    for (const auto& c : cases) {
        // The height passes through unchanged; only the position is worked out from the button and
        // the area.
        const Rect f = MenuBar::placePanel(c.button, c.area, 520);
        EXPECT_EQ(f, (Rect{c.x, c.y, 380, 520})) << c.what;
    }
    // No screen: the item's rectangle stands in for the work area.
    EXPECT_EQ(MenuBar::placePanel({500, 0, 20, 28}, std::nullopt, 520).x, 500 + 20 - 380 - 8);
}

TEST(PanelPlacement, AnItemAtTheBottomOfTheScreenOpensThePanelAboveIt) {
    // Starts as true so that the false checked below must have been written by the call.
    bool below = true;
    // Below the item the panel would start at 1080 + 6, past the area's end at 1052. It goes above
    // instead, its lower edge 6 over the item's top: 1052 - 6 - 520 = 526.
    const Rect f = MenuBar::placePanel({1000, 1052, 24, 28}, Rect{0, 0, 1920, 1052}, 520, &below);
    EXPECT_FALSE(below);
    EXPECT_EQ(f.y, 1052 - 6 - 520);
}

class MenuBarTest : public ::testing::Test {
  protected:
    MenuBarTest()
        : bar({.executor = ex,
               .item = item,
               .panel = panel,
               .createMiniPage =
                   [this] {
                       // Made only when the bar asks for it, and counted, so a test can tell one
                       // page from several.
                       mini = std::make_unique<fakes::FakeWebView>(WebViewConfig{});
                       ++created;
                   },
               .lastSync = [this] { return lastSync ? &*lastSync : nullptr; },
               .mini = [this] { return mini.get(); },
               .push = [this](const bj::object& m, Page p) { pushes.emplace_back(m, p); },
               .bringMainForward = [this] { ++forwards; }}) {}

    fakes::ManualExecutor ex;
    fakes::FakeStatusItem item;
    fakes::FakePanel panel;
    // Takes references to the three fakes above, so they must be declared first. The members its
    // lambdas use come after it, which is fine only as long as the lambdas run between
    // construction and destruction.
    MenuBar bar;
    std::unique_ptr<fakes::FakeWebView> mini;
    std::optional<bj::object> lastSync;
    std::vector<std::pair<bj::object, Page>> pushes;
    int created = 0, forwards = 0;
};

TEST_F(MenuBarTest, InstallCreatesTheMiniPageOnceAndRemoveHidesThePanel) {
    bar.installStatusItem();
    bar.installStatusItem();
    // The second install in a row finds the item already there and does nothing.
    EXPECT_EQ(item.installs, 1);
    EXPECT_EQ(item.tooltip, "Velumo");
    item.click({1000, 0, 20, 28});
    EXPECT_TRUE(panel.visible());
    bar.removeStatusItem();
    EXPECT_FALSE(panel.visible());
    EXPECT_FALSE(bar.statusItemExists());
    // Installing after a removal is a real install, hence 2 below, while the page from the first
    // one is kept.
    bar.installStatusItem();
    EXPECT_EQ(item.installs, 2);
    EXPECT_EQ(created, 1);  // the mini page is not made or loaded again
}

TEST_F(MenuBarTest, ShowingSendsTheReloadScriptAndTheLastSnapshot) {
    bar.installStatusItem();
    // Without a snapshot nothing would be pushed on showing, so the test sets one before the
    // click.
    lastSync = bj::object{{"sync", bj::object{}}};
    item.click({1000, 0, 20, 28});
    EXPECT_EQ(mini->scripts, std::vector<std::string>{
                                 "window.velumoNative&&window.velumoNative({reload:1,shown:1})"});
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0].second, Page::mini);
    // The item's centre is 1000 + 10, so x is 1010 - 190 = 820.
    EXPECT_EQ(panel.current, (Rect{1010 - 190, 34, 380, 520}));
}

TEST_F(MenuBarTest, TheReopenGuardHolds035Seconds) {
    bar.installStatusItem();
    const Rect button{1000, 0, 20, 28};
    item.click(button);
    EXPECT_TRUE(panel.visible());
    item.click(button);  // closes, does not reopen
    EXPECT_FALSE(panel.visible());
    // The guard is measured from the hiding. At 349 ms a click is still refused, and at 350 ms it
    // opens; the refused click in between does not start the wait again.
    ex.advance(349ms);
    item.click(button);
    EXPECT_FALSE(panel.visible());
    ex.advance(1ms);
    item.click(button);
    EXPECT_TRUE(panel.visible());
    // Focus loss or a click elsewhere hides it the same way.
    panel.dismissed();
    EXPECT_FALSE(panel.visible());
    // No time has passed since the dismissal. Without the guard, the click that took the focus
    // away would reopen the panel at once.
    item.click(button);
    EXPECT_FALSE(panel.visible());
}

TEST_F(MenuBarTest, HeightIsClampedAndTheTopEdgeStays) {
    bar.installStatusItem();
    item.click({1000, 0, 20, 28});
    // Heights are held between 180 and 680: 100 rises to 180, 500 stays and 1000 drops to 680,
    // with y at 34 each time.
    for (const auto& [asked, height] : {std::pair{100.0, 180.0}, {500.0, 500.0}, {1000.0, 680.0}}) {
        bar.setPanelHeight(asked);
        EXPECT_EQ(panel.current, (Rect{820, 34, 380, height})) << asked;
    }
    // The next opening keeps the last height.
    bar.hidePanel();
    // Well past the 0.35 seconds in which a click after hiding is ignored.
    ex.advance(1s);
    item.click({1000, 0, 20, 28});
    EXPECT_EQ(panel.current.height, 680);
    // On a short screen the panel stops at the work area's end.
    bar.hidePanel();
    ex.advance(1s);
    panel.area = Rect{0, 0, 1920, 600};
    item.click({1000, 0, 20, 28});
    bar.setPanelHeight(680);
    // From the top edge at 34 to the area's end at 600 leaves 566, less than the 680 asked for.
    EXPECT_EQ(panel.current, (Rect{820, 34, 380, 600 - 34}));
}

TEST_F(MenuBarTest, OpenMainFromMiniHidesAndHandsGoOver) {
    bar.installStatusItem();
    item.click({1000, 0, 20, 28});
    bar.openMainFromMini({{"view", "agenda"}});
    EXPECT_FALSE(panel.visible());
    EXPECT_EQ(forwards, 1);
    // No snapshot was set, so opening the panel pushed nothing and this is the hand-over alone.
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0].first, (bj::object{{"go", bj::object{{"view", "agenda"}}}}));
    EXPECT_EQ(pushes[0].second, Page::main);
}

TEST_F(MenuBarTest, WithoutAnItemThePanelOpensAtTheTopOfTheWorkArea) {
    // Switched off, or on a desktop that shows no items: the same panel, from the menu or the
    // command line, with the mini page made on the way.
    struct Case {
        const char* what;
        bool install;
        // No value means that the desktop has not said whether it shows items.
        std::optional<bool> host;
    };
    for (const auto& c : {Case{"no item", false, std::nullopt}, Case{"no host", true, false},
                          Case{"a host, never clicked", true, true}}) {
        // These hide the fixture's members of the same name, so that each case starts without an
        // item, a click or a count left from the one before.
        fakes::FakeStatusItem item;
        fakes::FakePanel panel;
        panel.area = Rect{0, 32, 1920, 1048};
        MenuBar bar({.executor = ex,
                     .item = item,
                     .panel = panel,
                     .createMiniPage =
                         [this] { mini = std::make_unique<fakes::FakeWebView>(WebViewConfig{}); },
                     .lastSync = [] { return nullptr; },
                     .mini = [this] { return mini.get(); },
                     .push = [](const bj::object&, Page) {},
                     .bringMainForward = [] {}});
        // The page is the one member shared between cases; emptied here, a page left from the
        // previous case cannot satisfy the check below.
        mini.reset();
        bar.start();
        if (c.install) bar.installStatusItem();
        if (c.host) item.setHost(*c.host);
        bar.showPanel();
        EXPECT_TRUE(panel.visible()) << c.what;
        // Centred in the work area and 6 under its top: 1920 / 2 - 190 = 770 and 32 + 6 = 38. A
        // hosted item that was never clicked has given no position, so it ends up here too.
        EXPECT_EQ(panel.current, (Rect{960 - 190, 32 + 6, 380, 520})) << c.what;
        ASSERT_NE(mini, nullptr) << c.what;
        EXPECT_EQ(mini->scripts.size(), 1u) << c.what;  // told it is shown
        // Asked again while it shows, it stays; focus loss closes it as always.
        bar.showPanel();
        // One showing in all: the second request finds the panel open and leaves it.
        EXPECT_EQ(panel.shows, 1) << c.what;
        panel.dismissed();
        EXPECT_FALSE(panel.visible()) << c.what;
    }
}

TEST_F(MenuBarTest, WithAnItemShownThePanelOpensWhereTheItemLastOpenedIt) {
    bar.start();
    bar.installStatusItem();
    item.setHost(true);
    item.click({1000, 0, 20, 28});
    bar.hidePanel();
    // No time was advanced after hiding. The reopen guard holds back clicks on the item, not an
    // explicit request to show.
    bar.showPanel();
    EXPECT_EQ(panel.current, (Rect{820, 34, 380, 520}));
    // Once the host is gone the item gives no position.
    bar.hidePanel();
    // The click's rectangle is still known, but without a host no item is on screen to open under,
    // so the top centre is used.
    item.setHost(false);
    bar.showPanel();
    EXPECT_EQ(panel.current, (Rect{960 - 190, 6, 380, 520}));
}

TEST_F(MenuBarTest, TheMainPageHearsWhetherTheDesktopShowsItems) {
    bar.start();
    bar.mainPageReady();
    EXPECT_TRUE(pushes.empty());  // not known yet: nothing said
    // Each answer from the desktop is passed on as it comes, without waiting for the page to ask.
    item.setHost(false);
    item.setHost(true);
    bar.mainPageReady();  // a reloaded page hears it again
    ASSERT_EQ(pushes.size(), 3u);
    EXPECT_EQ(pushes[0].first, (bj::object{{"tray", false}}));
    EXPECT_EQ(pushes[1].first, (bj::object{{"tray", true}}));
    EXPECT_EQ(pushes[2].first, (bj::object{{"tray", true}}));
    for (const auto& [m, page] : pushes) EXPECT_EQ(page, Page::main);
}

}  // namespace
}  // namespace velumo
