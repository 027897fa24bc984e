#pragma once
// What the program's loadable modules export: a table of constructors each, under a C name, so
// that the program finds it with dlsym. Modules are built from the same tree as the program.

#include <filesystem>
#include <memory>

#include "platform/CalendarStore.h"
#include "platform/ContactsStore.h"
#include "platform/Executor.h"
#include "platform/Http.h"
#include "platform/LanguageModel.h"
#include "platform/MailStore.h"
#include "platform/Settings.h"
#include "platform/TextExtraction.h"

#define VELUMO_MODULE_ENTRY extern "C" __attribute__((visibility("default")))

namespace velumo {

// PDF text and OCR: poppler, Tesseract, Leptonica, libheif.
struct OcrModule {
    static constexpr char kFile[] = "libvelumo-ocr.so";
    static constexpr char kEntry[] = "velumo_ocr_module";
    std::unique_ptr<TextExtraction> (*textExtraction)();
};

// Calendars, task lists and address books of Evolution Data Server.
struct EdsModule {
    static constexpr char kFile[] = "libvelumo-eds.so";
    static constexpr char kEntry[] = "velumo_eds_module";
    // Both answer on `main`.
    std::unique_ptr<CalendarStore> (*calendar)(Queue& main);
    std::unique_ptr<ContactsStore> (*contacts)(Queue& main);
};

// Mail over IMAP with VMime, the desktop's mail accounts and the keyring.
struct MailModule {
    static constexpr char kFile[] = "libvelumo-mail.so";
    static constexpr char kEntry[] = "velumo_mail_module";
    std::unique_ptr<MailStore> (*mail)(const std::filesystem::path& ownAccountsFile);
};

// HTTP with libcurl: the client, and the local model server spoken to over it.
struct HttpModule {
    static constexpr char kFile[] = "libvelumo-http.so";
    static constexpr char kEntry[] = "velumo_http_module";
    std::unique_ptr<HttpClient> (*http)(Queue& main);
    std::unique_ptr<LanguageModel> (*model)(Queue& main, Settings& settings);
};

}  // namespace velumo
