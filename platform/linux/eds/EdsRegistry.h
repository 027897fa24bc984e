#pragma once
// Evolution Data Server's source registry is one object per process, shared by everyone who asks
// for it. It keeps the main context that was the thread's default when it was first made: it
// delivers its signals there, and its last release iterates that context on the releasing thread.
// So every user makes it with a context of its own pushed, never the default one (which belongs
// to the main thread, where GTK and WebKit run), connects nothing to it, and lets go of it with
// releaseSourceRegistry() on that same thread and context.

#include <libedataserver/libedataserver.h>

namespace velumo {

// The main context the registry was made in; null when it has no source to tell.
inline GMainContext* sourceRegistryContext(ESourceRegistry* registry) {
    GMainContext* context = nullptr;
    GList* sources = e_source_registry_list_sources(registry, nullptr);
    // The registry gives every source its own main context.
    if (sources) context = e_source_ref_main_context(E_SOURCE(sources->data));
    g_list_free_full(sources, g_object_unref);
    return context;
}

// Releases this thread's reference when the registry was made in the context pushed on this
// thread. A registry someone else made stays theirs: dropping its last reference here would run
// its end from this thread in their context (it flushes that context), and another thread asking
// for the registry meanwhile would get the dying object. So that reference is kept for the
// process's life.
inline void releaseSourceRegistry(ESourceRegistry* registry) {
    if (!registry) return;
    GMainContext* own = sourceRegistryContext(registry);
    GMainContext* here = g_main_context_ref_thread_default();
    if (!own || own == here) g_object_unref(registry);
    g_main_context_unref(here);
    if (own) g_main_context_unref(own);
}

}  // namespace velumo
