#include "menubar/ClipCapture.h"

#include <gtest/gtest.h>

#include "tests/support/OpFixture.h"

namespace velumo {
namespace {

namespace bj = boost::json;

class ClipCaptureTest : public testing::OpFixture {
  protected:
    ClipCaptureTest() {
        capture.registerOps(dispatcher);
        capture.installHotKey();
    }
    void boards(size_t n) {
        bj::array list;
        for (size_t i = 0; i < n; ++i)
            list.push_back({{"id", "b" + std::to_string(i)}, {"title", "T" + std::to_string(i)}});
        post({{"op", "clipTargets"}, {"list", list}});
    }
    void front(const std::string& desktopId, const std::string& name, int pid = 7) {
        fake.frontWindows.front =
            FrontApplication{.name = name, .desktopId = desktopId, .pid = pid};
    }
    static bj::object clip(const char* url, const char* title, const char* app, const char* to) {
        return {{"clip", {{"url", url}, {"title", title}, {"app", app}, {"to", to}}}};
    }
    void press() { fake.hotKey.pressed(); }

    std::vector<std::pair<std::string, std::string>> notices;
    ClipCapture capture{{.settings = fake.settings,
                         .hotKey = fake.hotKey,
                         .windows = fake.frontWindows,
                         .menus = fake.popupMenus,
                         .push = channel,
                         .notify = [this](const std::string& t, const std::string& b) {
                             notices.emplace_back(t, b);
                         }}};
};

TEST_F(ClipCaptureTest, ABrowserPageGoesToTheBoardPickedInTheMenu) {
    front("firefox", "Firefox");
    fake.frontWindows.page = {
        .outcome = BrowserPage::Outcome::read, .url = "https://example.com/a", .title = "Ejemplo"};
    boards(2);
    press();
    ASSERT_EQ(fake.popupMenus.opened, 1);
    EXPECT_EQ(fake.popupMenus.title, "Guardar en Velumo");
    const auto& items = fake.popupMenus.items;
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0].title, "Guardar en Velumo…");
    EXPECT_FALSE(items[0].value);  // a heading
    EXPECT_EQ(items[1].title, "Inspiración");
    EXPECT_EQ(items[1].value, "");
    EXPECT_TRUE(items[2].separator);
    EXPECT_EQ(items[3].title, "Tablero · T0");
    EXPECT_EQ(items[4].value, "b1");
    press();  // a second press while the menu is open is ignored
    EXPECT_EQ(fake.popupMenus.opened, 1);
    fake.popupMenus.answer("b1");
    EXPECT_EQ(pushes(),
              (std::vector<bj::object>{clip("https://example.com/a", "Ejemplo", "Firefox", "b1")}));
    // The notice waits for the page to say what it kept.
    EXPECT_TRUE(notices.empty());
    post({{"op", "clipKept"}, {"title", "Ejemplo"}});
    EXPECT_EQ(
        notices,
        (std::vector<std::pair<std::string, std::string>>{{"Guardado en Velumo", "Ejemplo"}}));

    // "Inspiración" is the main board; Escape saves nothing and says nothing.
    press();
    fake.popupMenus.answer("");
    EXPECT_EQ(pushes().at(0).at("clip").at("to"), "");
    notices.clear();
    press();
    fake.popupMenus.answer(std::nullopt);
    EXPECT_TRUE(pushes().empty());
    EXPECT_TRUE(notices.empty());
}

// The notice says what the page did with each clip, and only for clips the capture pushed.
TEST_F(ClipCaptureTest, TheNoticeFollowsWhatThePageKept) {
    front("org.gnome.TextEditor", "Editor de texto");
    post({{"op", "clipKept"}, {"title", "sin captura"}});
    EXPECT_TRUE(notices.empty());
    press();
    press();
    EXPECT_EQ(pushes().size(), 2u);
    post({{"op", "clipKept"}, {"title", "Nueva"}});
    post({{"op", "clipKept"}, {"title", "Repetida"}, {"again", true}});
    post({{"op", "clipKept"}, {"title", "de más"}});
    EXPECT_EQ(notices, (std::vector<std::pair<std::string, std::string>>{
                           {"Guardado en Velumo", "Nueva"}, {"Ya estaba guardado", "Repetida"}}));
}

TEST_F(ClipCaptureTest, TheMenuHasAtMostFourteenBoardsAndUntitledOnesStayInIt) {
    EXPECT_EQ(ClipCapture::menuItems({}).size(), 3u);
    std::vector<ClipCapture::Target> twenty(20, {"id", "x"});
    EXPECT_EQ(ClipCapture::menuItems(twenty).size(), 17u);
    EXPECT_EQ(ClipCapture::menuItems({{"a", ""}}).back().title, "Tablero · ");
}

TEST_F(ClipCaptureTest, OtherProgramsGiveTheirFrontWindowsTitleWithoutMenu) {
    front("org.gnome.TextEditor", "Editor de texto");
    fake.frontWindows.windows = {{.pid = 9, .normal = true, .title = "Otro programa"},
                                 {.pid = 7, .normal = false, .title = "Un diálogo"},
                                 {.pid = 7, .normal = true, .title = "notas.txt"},
                                 {.pid = 7, .normal = true, .title = "detrás.txt"}};
    boards(2);
    press();
    EXPECT_EQ(fake.popupMenus.opened, 0);
    EXPECT_TRUE(fake.frontWindows.pagesRead.empty());
    EXPECT_EQ(pushes(), (std::vector<bj::object>{clip("", "notas.txt", "Editor de texto", "")}));

    // The first normal window without a title: the application's name.
    fake.frontWindows.windows = {{.pid = 7, .normal = true, .title = ""},
                                 {.pid = 7, .normal = true, .title = "detrás.txt"}};
    press();
    EXPECT_EQ(pushes(),
              (std::vector<bj::object>{clip("", "Editor de texto", "Editor de texto", "")}));
}

TEST_F(ClipCaptureTest, BrowserFallbacksRefusalAndSettings) {
    front("google-chrome", "Google Chrome");
    fake.frontWindows.windows = {{.pid = 7, .normal = true, .title = "Ventana de Chrome"}};
    // An empty page title: the window's; a read without answer: the same.
    fake.frontWindows.page = {.outcome = BrowserPage::Outcome::read, .url = "https://x.es/"};
    fake.settings.set("clipAsk", false);
    boards(3);
    press();
    EXPECT_EQ(fake.popupMenus.opened, 0);  // clipAsk false
    EXPECT_EQ(
        pushes(),
        (std::vector<bj::object>{clip("https://x.es/", "Ventana de Chrome", "Google Chrome", "")}));
    fake.frontWindows.page = {.outcome = BrowserPage::Outcome::unknown};
    press();
    EXPECT_EQ(pushes().at(0).at("clip").at("url"), "");

    // A browser that keeps its page to itself: a notice that says how to allow it, no item.
    notices.clear();
    fake.frontWindows.page = {.outcome = BrowserPage::Outcome::refused};
    press();
    EXPECT_TRUE(pushes().empty());
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].first, "Velumo no puede leer Google Chrome");
    EXPECT_NE(notices[0].second.find("chrome://accessibility"), std::string::npos);

    // clipNtf false: saved silently.
    notices.clear();
    fake.settings.set("clipNtf", false);
    fake.frontWindows.page = {.outcome = BrowserPage::Outcome::read, .url = "u", .title = "t"};
    press();
    EXPECT_EQ(pushes().size(), 1u);
    post({{"op", "clipKept"}, {"title", "t"}});
    EXPECT_TRUE(notices.empty());

    // No front application: nothing.
    fake.frontWindows.front.reset();
    press();
    EXPECT_TRUE(pushes().empty());
}

TEST(ClipBrowsers, DesktopIdsOfBothFamiliesAndNothingElse) {
    using F = ClipCapture::Family;
    EXPECT_EQ(ClipCapture::browserFamily("google-chrome"), F::chrome);
    EXPECT_EQ(ClipCapture::browserFamily("com.brave.Browser"), F::chrome);
    EXPECT_EQ(ClipCapture::browserFamily("firefox-esr"), F::firefox);
    EXPECT_EQ(ClipCapture::browserFamily("org.gnome.Epiphany"), F::firefox);
    EXPECT_EQ(ClipCapture::browserFamily("Firefox"), std::nullopt);  // exact, case-sensitive
    EXPECT_EQ(ClipCapture::browserFamily(""), std::nullopt);
}

}  // namespace
}  // namespace velumo
