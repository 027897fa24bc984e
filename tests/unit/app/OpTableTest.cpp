// Every op of the page's two tables, with the page that may send it. An op that exists but is not
// listed, one that is listed but missing, or one in the wrong table fails here; ops whose
// subsystem is not built yet are listed as pending, so the gap shows in this one place.

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "app/App.h"
#include "app/MainMenu.h"
#include "tests/fakes/FakePlatform.h"
#include "tests/support/TempHome.h"

namespace velumo {
namespace {

enum class Status { built, pending };

struct OpEntry {
    const char* name;
    Page page;
    Status status;
};

constexpr Status B = Status::built;
constexpr Status P = Status::pending;
constexpr Page M = Page::main;
constexpr Page m = Page::mini;

const std::vector<OpEntry> kOps = {
    // Shell and bridge
    {"ready", M, B},
    {"changed", M, B},
    {"openURL", M, B},
    {"copy", M, B},
    {"prefs", M, B},
    {"loginStatus", M, B},
    {"settings", M, B},  // the settings Ajustes shows, as the host keeps them
    {"badge", M, B},
    {"sound", M, B},
    // Storage
    {"lsImport", M, B},
    {"lsSet", M, B},
    {"lsDel", M, B},
    {"lsClear", M, B},
    {"lsBatch", M, B},  // beyond the tables: the changes of one turn of the page, in order
    {"revealData", M, B},
    // Files
    {"filesList", M, B},
    {"filesPick", M, B},
    {"filesReset", M, B},
    {"filesReveal", M, B},
    {"filesPrefs", M, B},
    {"filesAdd", M, B},
    {"fileSave", M, B},
    {"fileOpen", M, B},
    {"fileReveal", M, B},
    {"fileTrash", M, B},
    {"save", M, B},
    // Web capture
    {"fetchText", M, B},
    {"imgFetch", M, B},
    {"imgSave", M, B},
    {"appIcons", M, B},
    {"appIcon", M, B},
    // Export
    {"obsPick", M, B},
    {"obsRead", M, B},
    {"obsWrite", M, B},
    {"obsOff", M, B},
    {"pdf", M, B},
    // Agenda, contacts, notifications
    {"sync", M, B},
    {"add", M, B},
    {"eventEdit", M, B},  // beyond the tables: editing and deleting events
    {"eventDel", M, B},
    {"imgPaste", M, B},  // a pasted image, from the desktop's clipboard
    {"look", M, B},      // the main page's theme, for the first frame of the next start
    {"done", M, B},
    {"contacts", M, B},
    {"notify", M, B},
    // Mail and notes
    {"mailList", M, B},
    {"mailMsg", M, B},
    {"mailAccounts", M, B},
    {"mailAccountSave", M, B},
    {"mailAccountRemove", M, B},
    {"noteFolders", M, B},
    {"notes", M, B},
    // Capture hot key
    {"clipTargets", M, B},
    {"clipKept", M, B},  // the page kept a captured item: the notice says so
    {"captureKey", M, B},
    {"a11y", M, B},
    // Places
    {"place", M, B},
    {"lookOpen", M, B},
    {"lookClose", M, B},
    {"mapsOpen", M, B},
    // The sync folder
    {"syncPick", M, B},
    {"syncOff", M, B},
    {"syncState", M, B},
    {"syncSeen", M, B},
    // Assistant and updates
    {"aiStatus", M, B},
    {"ai", M, B},
    {"updCheck", M, B},
    {"updOpen", M, B},

    // The mini page
    {"syncSeen", m, B},
    {"lsImport", m, B},
    {"lsSet", m, B},
    {"lsDel", m, B},
    {"lsClear", m, B},
    {"lsBatch", m, B},
    {"changed", m, B},
    {"sync", m, B},
    {"open", m, B},
    {"close", m, B},
    {"size", m, B},
    {"look", m, B},
    {"done", m, B},
};

TEST(OpTable, EveryOpOfBothTablesIsRegisteredOnItsPageAndNothingElse) {
    testing::TempHome home;
    fakes::FakePlatform fake;
    std::filesystem::create_directories(home.path() / "page");
    std::ofstream(home.path() / "page/index.html") << "<!DOCTYPE html>";
    App app(fake.platform, {.pageFolder = home.path() / "page"});

    size_t mainCount = 0, miniCount = 0;
    for (Page page : {Page::main, Page::mini}) {
        std::set<std::string> expected;
        for (const auto& op : kOps) {
            if (op.page != page) continue;
            (page == Page::main ? mainCount : miniCount)++;
            if (op.status == Status::built) expected.insert(op.name);
            EXPECT_EQ(app.dispatcher().hasOp(page, op.name), op.status == Status::built)
                << op.name << (page == Page::main ? " (main)" : " (mini)");
        }
        for (const auto& name : app.dispatcher().ops(page))
            EXPECT_TRUE(expected.count(name)) << "unknown op " << name;
    }
    // The tables' 57, the three ops of the mail accounts, the two of event changes, the pasted
    // image, the main page's theme, what the page kept of a capture, the capture key's route, the
    // accessibility switch, the batch of storage changes (on both pages) and the host's settings
    // for Ajustes.
    EXPECT_EQ(mainCount, 68u);
    EXPECT_EQ(miniCount, 13u);
}

}  // namespace
}  // namespace velumo
