// The desktop's dark preference (GNOME's setting here; the session has no portal) reaches GTK,
// so menus and dialogs, and the page's "sistema" theme; the main view's first frame has the
// colour of the page's last theme.

#include <gtest/gtest.h>

#include "platform/linux/base/GlibExecutor.h"
#include "platform/linux/desktop/DesktopColorScheme.h"
#include "platform/linux/webkit/WebKitView.h"
#include "tests/integration/AppPage.h"
#include "tests/integration/WebKitHarness.h"

namespace velumo {
namespace {

using testing::runUntil;

TEST(Appearance, TheDesktopsDarkPreferenceReachesGtkAndThePage) {
    // This suite's process only: GSettings in memory, before anything reads them.
    g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
    GSettings* settings = g_settings_new("org.gnome.desktop.interface");
    ASSERT_TRUE(g_settings_set_string(settings, "color-scheme", "prefer-dark"));
    EXPECT_TRUE(DesktopColorScheme::desktopPrefersDark());

    DesktopColorScheme scheme;
    scheme.follow();
    EXPECT_TRUE(scheme.dark());
    gboolean preferDark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &preferDark,
                 nullptr);
    EXPECT_TRUE(preferDark);

    GlibExecutor executor;
    testing::AppPage ui(executor, [](Platform&) {});
    ASSERT_TRUE(ui.waitReady());
    // The page's default theme follows the desktop.
    EXPECT_EQ(ui.evaluate("document.documentElement.className"), "oscuro");
    EXPECT_EQ(ui.evaluate("String(matchMedia('(prefers-color-scheme: dark)').matches)"), "true");

    g_settings_set_string(settings, "color-scheme", "default");
    EXPECT_FALSE(DesktopColorScheme::desktopPrefersDark());
    g_object_unref(settings);
}

TEST(Appearance, TheMainViewStartsInTheColourOfThePagesLastTheme) {
    for (const bool dark : {true, false}) {
        GlibExecutor executor;
        fakes::MemorySettings settings;
        settings.set("temaOscuro", dark);
        testing::AppPage ui(executor, [&](Platform& p) { p.settings = settings; });
        GdkRGBA colour{};
        webkit_web_view_get_background_color(
            static_cast<WebKitView*>(ui.app().webView(Page::main))->webKitView(), &colour);
        EXPECT_NEAR(colour.red, dark ? 0x16 / 255.0 : 0xf6 / 255.0, 1e-6) << dark;
        ASSERT_TRUE(ui.waitReady());
        // The page says which theme it shows, for the next start.
        ui.evaluate("localStorage.setItem('velumo.tema', JSON.stringify('" +
                    std::string(dark ? "claro" : "oscuro") + "')); applyTheme(), 'ok'");
        EXPECT_TRUE(runUntil([&] { return settings.boolean("temaOscuro") == !dark; }));
    }
}

}  // namespace
}  // namespace velumo
