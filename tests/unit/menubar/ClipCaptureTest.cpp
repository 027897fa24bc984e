/*
 * Presses a fake hot key and reads what ClipCapture did with the front application from three
 * places: the messages pushed to the page, the popup menu and the collected notices. Board lists
 * and the page's answers go in as ops through the dispatcher, while settings and windows are set
 * on the fakes. A browser page can stop at the board menu before it is pushed; other programs are
 * pushed at once. The saved notice comes last, after the page has answered with clipKept. Tests
 * rely on pushes() handing over just what arrived since its previous call, so each call also
 * clears the way for the next step.
 */
#include "menubar/ClipCapture.h"

#include <gtest/gtest.h>

#include "tests/support/OpFixture.h"

namespace velumo {
namespace {

namespace bj = boost::json;

class ClipCaptureTest : public testing::OpFixture {
  protected:
    // Registering the ops comes first so that the messages a test posts find their handlers; the
    // key is then installed for press() to use.
    ClipCaptureTest() {
        capture.registerOps(dispatcher);
        capture.installHotKey();
    }
    // Sends boards the way the page does, so boards(2) leaves b0 "T0" and b1 "T1" as the targets.
    void boards(size_t n) {
        bj::array list;
        for (size_t i = 0; i < n; ++i)
            list.push_back({{"id", "b" + std::to_string(i)}, {"title", "T" + std::to_string(i)}});
        post({{"op", "clipTargets"}, {"list", list}});
    }
    // The default pid 7 is the one the window lists below use for the front program's own windows;
    // a list entry with another pid belongs to somebody else.
    void front(const std::string& desktopId, const std::string& name, int pid = 7) {
        fake.frontWindows.front =
            FrontApplication{.name = name, .desktopId = desktopId, .pid = pid};
    }
    // The exact message the page gets for one clip. An empty `to` means the main board, and an
    // empty `url` means that no page address was read.
    static bj::object clip(const char* url, const char* title, const char* app, const char* to) {
        return {{"clip", {{"url", url}, {"title", title}, {"app", app}, {"to", to}}}};
    }
    void press() { fake.hotKey.pressed(); }

    // Declared before `capture`, whose notify lambda writes here: members are destroyed in reverse
    // order, so the vector outlives the object that calls back into it.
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
    // Three fixed entries (heading, main board, separator) plus the two boards make five. It is an
    // ASSERT because the lines below index into the list.
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0].title, "Guardar en Velumo…");
    EXPECT_FALSE(items[0].value);  // a heading
    EXPECT_EQ(items[1].title, "Inspiración");
    // An empty string is a real choice, the main board, unlike the heading, which has no value at
    // all.
    EXPECT_EQ(items[1].value, "");
    EXPECT_TRUE(items[2].separator);
    EXPECT_EQ(items[3].title, "Tablero · T0");
    EXPECT_EQ(items[4].value, "b1");
    press();  // a second press while the menu is open is ignored
    EXPECT_EQ(fake.popupMenus.opened, 1);
    // Nothing is pushed until the menu answers; the answer becomes the clip's `to`.
    fake.popupMenus.answer("b1");
    EXPECT_EQ(pushes(),
              (std::vector<bj::object>{clip("https://example.com/a", "Ejemplo", "Firefox", "b1")}));
    // The notice waits for the page to say what it kept.
    EXPECT_TRUE(notices.empty());
    // The page's reply releases the notice, and the notice's body is the title from that reply.
    post({{"op", "clipKept"}, {"title", "Ejemplo"}});
    EXPECT_EQ(
        notices,
        (std::vector<std::pair<std::string, std::string>>{{"Guardado en Velumo", "Ejemplo"}}));

    // "Inspiración" is the main board; Escape saves nothing and says nothing.
    press();
    fake.popupMenus.answer("");
    // This call also takes the clip out of the list, which the empty check after Escape depends
    // on.
    EXPECT_EQ(pushes().at(0).at("clip").at("to"), "");
    // Drops the notice of the first clip, so that the last check speaks of Escape alone. The
    // second clip got no clipKept and so added none.
    notices.clear();
    press();
    // No value stands for a closed menu. It must stay distinct from the empty string above, which
    // saves to the main board.
    fake.popupMenus.answer(std::nullopt);
    EXPECT_TRUE(pushes().empty());
    EXPECT_TRUE(notices.empty());
}

// The notice says what the page did with each clip, and only for clips the capture pushed.
TEST_F(ClipCaptureTest, TheNoticeFollowsWhatThePageKept) {
    front("org.gnome.TextEditor", "Editor de texto");
    // No clip is waiting for an answer yet, so this one is dropped.
    post({{"op", "clipKept"}, {"title", "sin captura"}});
    EXPECT_TRUE(notices.empty());
    // A text editor is no browser, so neither press opens a menu and both clips are pushed at
    // once, leaving two answers due.
    press();
    press();
    EXPECT_EQ(pushes().size(), 2u);
    post({{"op", "clipKept"}, {"title", "Nueva"}});
    // `again` changes the heading only; the answer still uses up one of the waiting clips.
    post({{"op", "clipKept"}, {"title", "Repetida"}, {"again", true}});
    // Two clips were pushed and two have been answered, so a third answer has nothing to belong to
    // and gives no notice.
    post({{"op", "clipKept"}, {"title", "de más"}});
    EXPECT_EQ(notices, (std::vector<std::pair<std::string, std::string>>{
                           {"Guardado en Velumo", "Nueva"}, {"Ya estaba guardado", "Repetida"}}));
}

TEST_F(ClipCaptureTest, TheMenuHasAtMostFourteenBoardsAndUntitledOnesStayInIt) {
    // With no boards the heading, the main board and the separator remain.
    EXPECT_EQ(ClipCapture::menuItems({}).size(), 3u);
    // Twenty copies of one target: equal ids are not merged, so the limit alone shortens the list.
    std::vector<ClipCapture::Target> twenty(20, {"id", "x"});
    // min(20, 14) boards plus the 3 fixed entries give 17.
    EXPECT_EQ(ClipCapture::menuItems(twenty).size(), 17u);
    EXPECT_EQ(ClipCapture::menuItems({{"a", ""}}).back().title, "Tablero · ");
}

TEST_F(ClipCaptureTest, OtherProgramsGiveTheirFrontWindowsTitleWithoutMenu) {
    front("org.gnome.TextEditor", "Editor de texto");
    // The title has to come from the first entry that is both normal and of pid 7. The first entry
    // fails on the pid and the second on `normal`, so "notas.txt" wins over the window behind it.
    fake.frontWindows.windows = {{.pid = 9, .normal = true, .title = "Otro programa"},
                                 {.pid = 7, .normal = false, .title = "Un diálogo"},
                                 {.pid = 7, .normal = true, .title = "notas.txt"},
                                 {.pid = 7, .normal = true, .title = "detrás.txt"}};
    // Boards are known here, so a missing menu can only be due to the program not being a browser.
    boards(2);
    press();
    EXPECT_EQ(fake.popupMenus.opened, 0);
    // Reading a page is reserved for browsers; the editor is never asked for one.
    EXPECT_TRUE(fake.frontWindows.pagesRead.empty());
    EXPECT_EQ(pushes(), (std::vector<bj::object>{clip("", "notas.txt", "Editor de texto", "")}));

    // The first normal window without a title: the application's name.
    fake.frontWindows.windows = {{.pid = 7, .normal = true, .title = ""},
                                 {.pid = 7, .normal = true, .title = "detrás.txt"}};
    // The search ends at the front program's first normal window even when its title is empty;
    // "detrás.txt" belongs to another window and would name the wrong thing.
    press();
    EXPECT_EQ(pushes(),
              (std::vector<bj::object>{clip("", "Editor de texto", "Editor de texto", "")}));
}

TEST_F(ClipCaptureTest, BrowserFallbacksRefusalAndSettings) {
    front("google-chrome", "Google Chrome");
    fake.frontWindows.windows = {{.pid = 7, .normal = true, .title = "Ventana de Chrome"}};
    // An empty page title: the window's; a read without answer: the same.
    fake.frontWindows.page = {.outcome = BrowserPage::Outcome::read, .url = "https://x.es/"};
    // With three boards known a browser page would open the menu; this setting sends it straight
    // to the main board instead.
    fake.settings.set("clipAsk", false);
    boards(3);
    press();
    EXPECT_EQ(fake.popupMenus.opened, 0);  // clipAsk false
    EXPECT_EQ(
        pushes(),
        (std::vector<bj::object>{clip("https://x.es/", "Ventana de Chrome", "Google Chrome", "")}));
    fake.frontWindows.page = {.outcome = BrowserPage::Outcome::unknown};
    press();
    // An unknown page still gives a clip, just without an address. Only a refusal stops the push.
    EXPECT_EQ(pushes().at(0).at("clip").at("url"), "");

    // A browser that keeps its page to itself: a notice that says how to allow it, no item.
    notices.clear();
    fake.frontWindows.page = {.outcome = BrowserPage::Outcome::refused};
    press();
    EXPECT_TRUE(pushes().empty());
    ASSERT_EQ(notices.size(), 1u);
    // The notice names the browser by the application's name, not by its desktop id.
    EXPECT_EQ(notices[0].first, "Velumo no puede leer Google Chrome");
    EXPECT_NE(notices[0].second.find("chrome://accessibility"), std::string::npos);

    // clipNtf false: saved silently.
    notices.clear();
    fake.settings.set("clipNtf", false);
    fake.frontWindows.page = {.outcome = BrowserPage::Outcome::read, .url = "u", .title = "t"};
    press();
    // The setting silences the notice, not the capture: the clip reaches the page as usual.
    EXPECT_EQ(pushes().size(), 1u);
    post({{"op", "clipKept"}, {"title", "t"}});
    EXPECT_TRUE(notices.empty());

    // No front application: nothing.
    fake.frontWindows.front.reset();
    // Without a front application there is neither a title nor a name to save, so the press ends
    // before any push.
    press();
    EXPECT_TRUE(pushes().empty());
}

TEST_F(ClipCaptureTest, AFrontWindowTheListDoesNotShowGivesItsOwnTitle) {
    // A native Wayland window: known from the accessibility bus with its title, absent from X's
    // list of windows.
    fake.frontWindows.front = FrontApplication{
        .name = "Textos", .desktopId = "org.gnome.TextEditor", .pid = 9, .windowTitle = "Carta"};
    // No entry has pid 9, so the title falls back to the one the application brought along,
    // "Carta", and not to the title of an unrelated window.
    fake.frontWindows.windows = {{.pid = 4, .normal = true, .title = "Otra ventana"}};
    press();
    EXPECT_EQ(pushes(), (std::vector<bj::object>{clip("", "Carta", "Textos", "")}));
    // In the list, the list's window holds (as on X11).
    fake.frontWindows.windows = {{.pid = 9, .normal = true, .title = "Carta (X)"}};
    // Now an entry matches pid 9 and goes before `windowTitle`, which is still "Carta".
    press();
    EXPECT_EQ(pushes(), (std::vector<bj::object>{clip("", "Carta (X)", "Textos", "")}));
}

TEST_F(ClipCaptureTest, TheRefusalNoticeSaysWhatWorksInThatBrowser) {
    using F = ClipCapture::Family;
    struct Case {
        F family;
        // For Firefox, off and unknown both ask to turn the switch on; when it is already on, the
        // text only asks to restart the browser.
        std::optional<bool> accessibility;
        // Fragments the text must contain and fragments it must not. Whole texts are not compared,
        // so other wording may change freely.
        std::vector<std::string> says, never;
    };
    // Steps expected in every Chromium-family text whatever the switch says; the loop adds them to
    // each chrome case.
    const std::vector<std::string> chromium = {
        "chrome://accessibility", "«Native accessibility API support»", "«Web accessibility»"};
    const Case cases[] = {
        {F::firefox,
         false,
         {"Activa la accesibilidad del escritorio", "Guardar con una tecla",
          "vuelve a abrir Firefox ESR"},
         {"chrome://", "Impedir"}},
        {F::firefox, true, {"Cierra Firefox ESR y vuelve a abrirlo"}, {"Activa", "Impedir"}},
        {F::firefox, std::nullopt, {"Activa la accesibilidad del escritorio"}, {"Impedir"}},
        {F::chrome, false, {"Activa la accesibilidad del escritorio"}, {}},
        {F::chrome, true, {"Cierra Firefox ESR y vuelve a abrirlo"}, {"Activa"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> says = c.says;
        if (c.family == F::chrome) says.insert(says.end(), chromium.begin(), chromium.end());
        // The same name is passed for both families, which shows that the steps follow the family
        // argument while the name is only inserted.
        const std::string text = ClipCapture::allowText(c.family, "Firefox ESR", c.accessibility);
        for (const auto& s : says)
            EXPECT_NE(text.find(s), std::string::npos) << s << " in " << text;
        for (const auto& s : c.never)
            EXPECT_EQ(text.find(s), std::string::npos) << s << " in " << text;
    }
    // The notice reads the switch as it is at the press.
    front("chromium", "Chromium");
    fake.frontWindows.page = {.outcome = BrowserPage::Outcome::refused};
    fake.frontWindows.accessibility = true;
    press();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].first, "Velumo no puede leer Chromium");
    // Equality with the direct call shows that the press passed on three things: the family found
    // from "chromium", the application's name and the switch set just above.
    EXPECT_EQ(notices[0].second, ClipCapture::allowText(F::chrome, "Chromium", true));
}

TEST_F(ClipCaptureTest, AjustesHearsWhichRouteTheKeyTakesAndMayAddGnomesShortcut) {
    using R = CaptureKeyState::Route;
    using P = CaptureKeyState::Problem;
    struct Case {
        // What the key reports; the remaining fields are what the settings page must be told about
        // it.
        CaptureKeyState state;
        const char* route;
        bool works;
        const char* keys;
        const char* says;  // in the text
    };
    // `works` does not depend on `keys`: the portal can hold a shortcut without saying which, and
    // then the text has to do without it.
    const Case cases[] = {
        {{.route = R::pending}, "pendiente", false, "", "Comprobando"},
        {{.route = R::x11, .keys = "Control+Alt+C"},
         "x11",
         true,
         "Control+Alt+C",
         "Control+Alt+C guarda en Velumo"},
        {{.route = R::portal, .keys = "Ctrl+Mayús+G"},
         "portal",
         true,
         "Ctrl+Mayús+G",
         "atajo del escritorio"},
        {{.route = R::portal}, "portal", true, "", "elige su tecla"},
        {{.route = R::desktop, .keys = "Control+Alt+C", .desktopPossible = true},
         "gnome",
         true,
         "Control+Alt+C",
         "velumo capturar"},
        {{.route = R::none, .problem = P::desktopOffered, .desktopPossible = true},
         "ninguna",
         false,
         "",
         "atajos de teclado de GNOME"},
        {{.route = R::none, .problem = P::taken}, "ninguna", false, "", "otro programa"},
        {{.route = R::none, .problem = P::portalRefused}, "ninguna", false, "", "no ha aceptado"},
        {{.route = R::none, .problem = P::noRoute}, "ninguna", false, "", "bindsym"},
    };
    for (const auto& c : cases) {
        fake.hotKey.become(c.state);
        const auto all = pushes();
        // Each change of state is announced exactly once, without the page asking.
        ASSERT_EQ(all.size(), 1u) << c.route;
        const auto& k = all[0].at("captureKey").as_object();
        EXPECT_EQ(k.at("route"), c.route);
        EXPECT_EQ(k.at("works"), c.works) << c.route;
        EXPECT_EQ(k.at("keys"), c.keys) << c.route;
        EXPECT_EQ(k.at("desktopPossible"), c.state.desktopPossible) << c.route;
        // Derived from the route alone. With desktopOffered the shortcut is possible but not on,
        // so the two flags differ.
        EXPECT_EQ(k.at("desktopOn"), c.state.route == R::desktop) << c.route;
        const std::string text(k.at("text").as_string());
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        // Control+Alt+C is promised only where it works.
        if (!c.works) {
            EXPECT_EQ(text.find("Control+Alt+C guarda"), std::string::npos) << text;
        }
    }
    // The page asks at its start, and with `desktop` asks for GNOME's shortcut.
    post({{"op", "captureKey"}});
    // A plain question repeats the current state and leaves GNOME's shortcut alone.
    EXPECT_EQ(pushes().size(), 1u);
    EXPECT_TRUE(fake.hotKey.shortcutAsked.empty());
    // Only the presence of `desktop` makes it a request to change; its value says whether to add
    // or remove.
    post({{"op", "captureKey"}, {"desktop", true}});
    post({{"op", "captureKey"}, {"desktop", false}});
    EXPECT_EQ(fake.hotKey.shortcutAsked, (std::vector<bool>{true, false}));
}

TEST_F(ClipCaptureTest, TheDesktopsAccessibilitySwitchIsReadAndSetOnRequest) {
    post({{"op", "a11y"}});
    // Without `on` the op only reads, and the fake's switch starts off.
    EXPECT_EQ(pushes(), (std::vector<bj::object>{{{"a11y", false}}}));
    post({{"op", "a11y"}, {"on", true}});
    EXPECT_EQ(pushes(), (std::vector<bj::object>{{{"a11y", true}}}));
    EXPECT_EQ(fake.frontWindows.accessibility, true);
    fake.frontWindows.accessibility.reset();  // a desktop without the switch
    // Asking to turn on a switch that does not exist must not invent one: the answer is null,
    // which the page can tell from false.
    post({{"op", "a11y"}, {"on", true}});
    EXPECT_EQ(pushes(), (std::vector<bj::object>{{{"a11y", nullptr}}}));
}

TEST(ClipBrowsers, DesktopIdsOfBothFamiliesAndNothingElse) {
    using F = ClipCapture::Family;
    EXPECT_EQ(ClipCapture::browserFamily("google-chrome"), F::chrome);
    EXPECT_EQ(ClipCapture::browserFamily("com.brave.Browser"), F::chrome);
    EXPECT_EQ(ClipCapture::browserFamily("firefox-esr"), F::firefox);
    // The family describes how a browser is handled, not who makes it, so Epiphany shares
    // Firefox's.
    EXPECT_EQ(ClipCapture::browserFamily("org.gnome.Epiphany"), F::firefox);
    EXPECT_EQ(ClipCapture::browserFamily("Firefox"), std::nullopt);  // exact, case-sensitive
    EXPECT_EQ(ClipCapture::browserFamily(""), std::nullopt);
}

}  // namespace
}  // namespace velumo
