// What the layer needs of the system's threads, the same on every system:
// the lock around what all threads share (the list of stream records), a
// call at the end of a thread that releases what the layer had for it, and
// a pause while another thread finishes a short step. The layer links no
// C++ runtime, so these stand on the system's own calls: POSIX threads, or
// Windows' slim locks and fiber-local storage.
#ifndef GRAYMAP_THREADS_H
#define GRAYMAP_THREADS_H

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace graymap_internal {

// A lock with no set-up of its own, for a variable of static storage:
// ProcessLock lock = PROCESS_LOCK_INIT. Nothing that may fail, or call a
// failure handler, runs while it is held, so a longjmp never leaves it
// taken.
#ifdef _WIN32
using ProcessLock = SRWLOCK;
#define PROCESS_LOCK_INIT SRWLOCK_INIT
#else
using ProcessLock = pthread_mutex_t;
#define PROCESS_LOCK_INIT PTHREAD_MUTEX_INITIALIZER
#endif
void take_lock(ProcessLock& lock);
void release_lock(ProcessLock& lock);

// Has release_thread_memory(memory) called as the calling thread ends; a
// later call of the same thread changes the memory it is called with.
// Returns false where the system cannot take it: the memory then stays
// until the process ends. The main thread's stays reachable through exit,
// and is never released.
bool release_at_thread_end(void* memory);
// run.cpp's, which releases what a thread had of the layer.
void release_thread_memory(void* memory);

// Lets another thread run, while the caller waits for it to finish a step.
void yield_to_other_threads();

}  // namespace graymap_internal

#endif
