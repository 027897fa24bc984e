// The desktop's own services and alerts, for real, in the test session's temporary home.

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "core/XdgDirs.h"
#include "platform/linux/desktop/GioWorkspace.h"
#include "platform/linux/desktop/GtkDialogs.h"

namespace velumo {
namespace {

namespace fs = std::filesystem;

// Exercises two desktop services for real, each test building its own object and checking what the
// desktop ends up with. The first trashes a file and reads the result back from disk. The second
// opens an alert, finds it among the toolkit's windows and answers it from code, with no main loop
// run by the test.
TEST(Workspace, TrashMovesTheFileToTheFreedesktopTrashWithItsInfo) {
    const fs::path folder = xdg::dataHome() / "Velumo/Archivos";
    fs::create_directories(folder);
    // The temporary stream closes at the end of this statement, so the contents are on disk before
    // the file is moved.
    std::ofstream(folder / "informe viejo.pdf") << "%PDF";
    GioWorkspace workspace;
    ASSERT_TRUE(workspace.trash(folder / "informe viejo.pdf"));
    EXPECT_FALSE(fs::exists(folder / "informe viejo.pdf"));
    const fs::path trash = xdg::dataHome() / "Trash";
    // The name is kept only while the trash holds no other file called that.
    EXPECT_TRUE(fs::exists(trash / "files/informe viejo.pdf"));
    std::ifstream info(trash / "info/informe viejo.pdf.trashinfo");
    std::string text((std::istreambuf_iterator<char>(info)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("[Trash Info]"), std::string::npos);
    EXPECT_NE(text.find("Path="), std::string::npos);
    EXPECT_NE(text.find("DeletionDate="), std::string::npos);
    EXPECT_FALSE(workspace.trash(folder / "no existe.pdf"));
}

// The window manager shows an alert's title in its frame.
TEST(Alerts, AnAlertHasItsWindowTitleAndAnswersWithTheButtonChosen) {
    GtkApplication* app = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
    GtkDialogs dialogs(app);
    // Empty until the callback runs, so no answer stays distinct from choice 0.
    std::optional<size_t> chosen;
    dialogs.ask("Actualizaciones de Velumo", "Hay una versión nueva: Velumo 1.3", "Notas.",
                {"Descargar", "Más tarde"}, [&](size_t i) { chosen = i; });
    GtkWidget* alert = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* l = windows; l; l = l->next)
        if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
            alert = GTK_WIDGET(l->data);
    // Frees the list alone; the windows in it belong to GTK.
    g_list_free(windows);
    ASSERT_NE(alert, nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(alert)), "Actualizaciones de Velumo");
    // Responses count from 1 and choices from 0, so 1 arrives as index 0. The signal runs its
    // handlers before returning, so the result can be checked at once.
    gtk_dialog_response(GTK_DIALOG(alert), 1);  // the button of the first choice
    EXPECT_EQ(chosen, 0u);                      // the first, the default
    g_object_unref(app);
}

}  // namespace
}  // namespace velumo
