#pragma once
// Every platform interface as a fake, on the manual executor.

#include "platform/Platform.h"
#include "tests/fakes/FakeDesktop.h"
#include "tests/fakes/FakeShell.h"
#include "tests/fakes/FakeWebView.h"
#include "tests/fakes/ManualExecutor.h"
#include "tests/fakes/MemorySettings.h"

namespace velumo::fakes {

struct FakePlatform {
    ManualExecutor executor;
    MemorySettings settings;
    FakeApplication application;
    FakeWindows windows;
    FakeWebViewFactory webViews;
    FakeWorkspace workspace;
    FakeDialogs dialogs;
    FakeClipboard clipboard;
    FakeSounds sounds;
    FakeLoginItem loginItem;
    FakeBadge badge;
    FakeStatusItem statusItem;
    FakePanel panel;
    FakeMediaExport media;
    FakeTextExtraction textExtraction;
    FakeHttpClient http{executor.main()};
    FakeApplicationIcons icons;
    FakePdfRenderer pdf;
    FakeCalendarStore calendar{executor.main()};
    FakeNotifier notifier;
    FakeContactsStore contacts{executor.main()};
    FakeMailStore mail;
    FakeScriptRunner notesReader;
    FakeHotKey hotKey;
    FakeFrontWindows frontWindows;
    FakePopupMenus popupMenus;
    FakeInstallation installation;
    FakeLanguageModel model{executor.main()};
    FakeMapServices maps;
    FakeStreetViewWindow streetView;
    Platform platform{
        .executor = executor,
        .settings = settings,
        .application = application,
        .windows = windows,
        .webViews = webViews,
        .workspace = workspace,
        .dialogs = dialogs,
        .clipboard = clipboard,
        .sounds = sounds,
        .loginItem = loginItem,
        .badge = badge,
        .statusItem = statusItem,
        .panel = panel,
        .media = media,
        .textExtraction = textExtraction,
        .http = http,
        .icons = icons,
        .pdf = pdf,
        .calendar = calendar,
        .notifier = notifier,
        .contacts = contacts,
        .mail = mail,
        .notesReader = notesReader,
        .hotKey = hotKey,
        .frontWindows = frontWindows,
        .popupMenus = popupMenus,
        .installation = installation,
        .model = model,
        .maps = maps,
        .streetView = streetView,
    };

    // The fakes with some services replaced: `fake.with([&](Platform& p) { p.http = real; })`.
    template <class Change>
    Platform with(Change change) const {
        Platform p = platform;
        change(p);
        return p;
    }
};

}  // namespace velumo::fakes
