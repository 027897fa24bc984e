#pragma once
// Tells ThreadSanitizer about hand-offs through GLib, whose locks it cannot see (GLib is not
// built with it): data given to a GSource on one thread and read in its callback on another.

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#define VELUMO_HANDOFF_RELEASE(p) __tsan_release(const_cast<void*>(static_cast<const void*>(p)))
#define VELUMO_HANDOFF_ACQUIRE(p) __tsan_acquire(const_cast<void*>(static_cast<const void*>(p)))
#else
#define VELUMO_HANDOFF_RELEASE(p) ((void)(p))
#define VELUMO_HANDOFF_ACQUIRE(p) ((void)(p))
#endif
