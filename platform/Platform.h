#pragma once
// Every platform service, handed to App at start. Built in two places only: the Linux platform
// and the fakes, with designated initialisers. Members are reference wrappers so that a test can
// put a real service in place of one fake (`platform.http = realClient;`).

#include <functional>

#include "platform/Application.h"
#include "platform/ApplicationIcons.h"
#include "platform/CalendarStore.h"
#include "platform/Clipboard.h"
#include "platform/ContactsStore.h"
#include "platform/Dialogs.h"
#include "platform/Executor.h"
#include "platform/FolderWatch.h"
#include "platform/FrontWindows.h"
#include "platform/HotKey.h"
#include "platform/Http.h"
#include "platform/Installation.h"
#include "platform/LanguageModel.h"
#include "platform/LauncherBadge.h"
#include "platform/LoginItem.h"
#include "platform/MailStore.h"
#include "platform/MainWindow.h"
#include "platform/Maps.h"
#include "platform/MediaExport.h"
#include "platform/Notifier.h"
#include "platform/Panel.h"
#include "platform/PdfRenderer.h"
#include "platform/PopupMenus.h"
#include "platform/ScriptRunner.h"
#include "platform/Settings.h"
#include "platform/Sounds.h"
#include "platform/StatusItem.h"
#include "platform/TextExtraction.h"
#include "platform/WebViewFactory.h"
#include "platform/Workspace.h"

namespace velumo {

struct Platform {
    template <class T>
    using Ref = std::reference_wrapper<T>;

    Ref<Executor> executor;
    Ref<Settings> settings;
    Ref<Application> application;
    Ref<Windows> windows;
    Ref<WebViewFactory> webViews;
    Ref<Workspace> workspace;
    Ref<Dialogs> dialogs;
    Ref<Clipboard> clipboard;
    Ref<Sounds> sounds;
    Ref<LoginItem> loginItem;
    Ref<LauncherBadge> badge;
    Ref<StatusItem> statusItem;
    Ref<Panel> panel;
    Ref<MediaExport> media;
    Ref<TextExtraction> textExtraction;
    Ref<HttpClient> http;
    Ref<ApplicationIcons> icons;
    Ref<PdfRenderer> pdf;
    Ref<CalendarStore> calendar;
    Ref<Notifier> notifier;
    Ref<ContactsStore> contacts;
    Ref<MailStore> mail;
    Ref<ScriptRunner> notesReader;
    Ref<HotKey> hotKey;
    Ref<FrontWindows> frontWindows;
    Ref<PopupMenus> popupMenus;
    Ref<Installation> installation;
    Ref<LanguageModel> model;
    Ref<MapServices> maps;
    Ref<StreetViewWindow> streetView;
    Ref<FolderWatch> folderWatch;
};

}  // namespace velumo
