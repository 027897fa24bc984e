#pragma once
// Everything the subsystems may ask of the outside world, handed to App at start.

#include "platform/CalendarStore.h"
#include "platform/ContactsStore.h"
#include "platform/Desktop.h"
#include "platform/Executor.h"
#include "platform/FileJobs.h"
#include "platform/Http.h"
#include "platform/Notifier.h"
#include "platform/PdfRenderer.h"
#include "platform/Settings.h"
#include "platform/Shell.h"
#include "platform/WebView.h"

namespace velumo {

struct Platform {
    Executor& executor;
    Settings& settings;
    Application& application;
    Windows& windows;
    WebViewFactory& webViews;
    Workspace& workspace;
    Dialogs& dialogs;
    Clipboard& clipboard;
    Sounds& sounds;
    LoginItem& loginItem;
    LauncherBadge& badge;
    StatusItem& statusItem;
    Panel& panel;
    MediaExport& media;
    TextExtraction& textExtraction;
    HttpClient& http;
    ApplicationIcons& icons;
    PdfRenderer& pdf;
    CalendarStore& calendar;
    Notifier& notifier;
    ContactsStore& contacts;
};

}  // namespace velumo
