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
    FakeHttpClient http;
    FakeApplicationIcons icons;
    FakePdfRenderer pdf;
    FakeCalendarStore calendar;
    FakeNotifier notifier;
    FakeContactsStore contacts;
    Platform platform{executor, settings,  application,    windows,   webViews, workspace,
                      dialogs,  clipboard, sounds,         loginItem, badge,    statusItem,
                      panel,    media,     textExtraction, http,      icons,    pdf,
                      calendar, notifier,  contacts};
};

}  // namespace velumo::fakes
