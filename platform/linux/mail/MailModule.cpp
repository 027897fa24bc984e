// libvelumo-mail.so
#include "platform/linux/base/ModuleEntries.h"
#include "platform/linux/mail/ImapMailStore.h"

// Exports the mail module's entry: a factory that builds an ImapMailStore over the given accounts
// file and passes ownership to the caller.
VELUMO_MODULE_ENTRY const velumo::MailModule velumo_mail_module{
    .mail = [](const std::filesystem::path& ownAccountsFile) -> std::unique_ptr<velumo::MailStore> {
        return std::make_unique<velumo::ImapMailStore>(
            velumo::ImapMailStore::Options{.ownAccountsFile = ownAccountsFile});
    },
};
