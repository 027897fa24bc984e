// libvelumo-eds.so
#include "platform/linux/base/ModuleEntries.h"
#include "platform/linux/eds/EdsCalendarStore.h"
#include "platform/linux/eds/EdsContactsStore.h"

// Each call makes a new store that the caller owns through the base-class pointer. The store keeps
// a reference to the queue, which must outlive it.
VELUMO_MODULE_ENTRY const velumo::EdsModule velumo_eds_module{
    .calendar = [](velumo::Queue& main) -> std::unique_ptr<velumo::CalendarStore> {
        return std::make_unique<velumo::EdsCalendarStore>(main);
    },
    .contacts = [](velumo::Queue& main) -> std::unique_ptr<velumo::ContactsStore> {
        return std::make_unique<velumo::EdsContactsStore>(main);
    },
};
