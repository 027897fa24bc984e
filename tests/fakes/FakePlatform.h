#pragma once
// Every platform interface as a fake, on the manual executor.

#include "platform/Platform.h"
#include "tests/fakes/FakeDesktop.h"
#include "tests/fakes/FakeShell.h"
#include "tests/fakes/FakeWebView.h"
#include "tests/fakes/ManualExecutor.h"
#include "tests/fakes/MemorySettings.h"

namespace velumo::fakes {

// The main queue of whichever executor the platform has: the fakes answer there, also when a
// test puts a real executor in place of the manual one.
class ForwardingQueue final : public Queue {
  public:
    explicit ForwardingQueue(Queue& target) : target_(&target) {}
    WorkItem postAfter(Duration delay, Task task) override {
        return target_->postAfter(delay, std::move(task));
    }
    void postAndWait(Task task) override { target_->postAndWait(std::move(task)); }
    void forwardTo(Queue& target) { target_ = &target; }

  private:
    Queue* target_;
};

struct FakePlatform {
    ManualExecutor executor;
    mutable ForwardingQueue main{executor.main()};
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
    FakeHttpClient http{main};
    FakeApplicationIcons icons;
    FakePdfRenderer pdf;
    FakeCalendarStore calendar{main};
    FakeNotifier notifier;
    FakeContactsStore contacts{main};
    FakeMailStore mail;
    FakeScriptRunner notesReader;
    FakeHotKey hotKey;
    FakeFrontWindows frontWindows;
    FakePopupMenus popupMenus;
    FakeInstallation installation;
    FakeLanguageModel model{main};
    FakeMapServices maps;
    FakeStreetViewWindow streetView;
    FakeFolderWatch folderWatch;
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
        .folderWatch = folderWatch,
    };

    // The fakes with some services replaced: `fake.with([&](Platform& p) { p.http = real; })`.
    // The fakes then answer on the main queue of the executor that `p` has.
    template <class Change>
    Platform with(Change change) const {
        Platform p = platform;
        change(p);
        main.forwardTo(p.executor.get().main());
        return p;
    }
};

}  // namespace velumo::fakes
