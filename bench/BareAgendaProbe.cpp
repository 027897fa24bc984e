// The floor of the first agenda: a bare calendar client, started cold, that connects to every
// enabled calendar and task list of the desktop's store one after the other, reads the events of
// the agenda's window and the tasks, prints "agenda <records>" and quits. No Velumo code.

#include <libecal/libecal.h>

#include <cstdio>
#include <ctime>

namespace {

gboolean count(ICalComponent*, ICalTime*, ICalTime*, gpointer data, GCancellable*, GError**) {
    ++*static_cast<int*>(data);
    return TRUE;
}

}  // namespace

int main() {
    ESourceRegistry* registry = e_source_registry_new_sync(nullptr, nullptr);
    if (!registry) return 1;
    int records = 0;
    const time_t now = time(nullptr);
    for (const bool tasks : {false, true}) {
        GList* list = e_source_registry_list_enabled(
            registry, tasks ? E_SOURCE_EXTENSION_TASK_LIST : E_SOURCE_EXTENSION_CALENDAR);
        for (GList* l = list; l; l = l->next) {
            EClient* c = e_cal_client_connect_sync(
                E_SOURCE(l->data),
                tasks ? E_CAL_CLIENT_SOURCE_TYPE_TASKS : E_CAL_CLIENT_SOURCE_TYPE_EVENTS,
                guint32(-1), nullptr, nullptr);
            if (!c) continue;
            if (tasks) {
                GSList* objects = nullptr;
                if (e_cal_client_get_object_list_sync(E_CAL_CLIENT(c), "#t", &objects, nullptr,
                                                      nullptr)) {
                    records += int(g_slist_length(objects));
                    g_slist_free_full(objects, g_object_unref);
                }
            } else {
                e_cal_client_generate_instances_sync(E_CAL_CLIENT(c), now - 2678400, now + 15552000,
                                                     nullptr, count, &records);
            }
            g_object_unref(c);
        }
        g_list_free_full(list, g_object_unref);
    }
    std::printf("agenda %d\n", records);
    std::fflush(stdout);
    g_object_unref(registry);
    return 0;
}
