// The system's threads as the layer uses them: threads.h says what each
// call promises.
#include "threads.h"

#ifndef _WIN32
#include <sched.h>
#endif

namespace graymap_internal {

#ifdef _WIN32

void take_lock(ProcessLock& lock) { AcquireSRWLockExclusive(&lock); }
void release_lock(ProcessLock& lock) { ReleaseSRWLockExclusive(&lock); }

namespace {
// Fiber-local storage calls its callback as the thread ends, as POSIX's
// key destructors do; thread-local storage has no such call.
DWORD release_index = FLS_OUT_OF_INDEXES;
INIT_ONCE release_index_made = INIT_ONCE_STATIC_INIT;

void WINAPI release_at_end(void* memory) {
    if (memory != nullptr) release_thread_memory(memory);
}

BOOL CALLBACK make_release_index(PINIT_ONCE, void*, void**) {
    release_index = FlsAlloc(release_at_end);
    return TRUE;
}
}  // namespace

bool release_at_thread_end(void* memory) {
    InitOnceExecuteOnce(&release_index_made, make_release_index, nullptr, nullptr);
    return release_index != FLS_OUT_OF_INDEXES && FlsSetValue(release_index, memory) != 0;
}

void yield_to_other_threads() { SwitchToThread(); }

#else

void take_lock(ProcessLock& lock) { pthread_mutex_lock(&lock); }
void release_lock(ProcessLock& lock) { pthread_mutex_unlock(&lock); }

namespace {
pthread_key_t release_key;
bool have_release_key = false;
pthread_once_t release_key_made = PTHREAD_ONCE_INIT;

void make_release_key() { have_release_key = pthread_key_create(&release_key, release_thread_memory) == 0; }
}  // namespace

bool release_at_thread_end(void* memory) {
    pthread_once(&release_key_made, make_release_key);
    return have_release_key && pthread_setspecific(release_key, memory) == 0;
}

void yield_to_other_threads() { sched_yield(); }

#endif

}  // namespace graymap_internal
