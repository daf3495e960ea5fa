// Words that threads share, each read and written whole with the
// compiler's own atomic operations. std::atomic would do the same, but
// under clang its header ties the layer to the C++ runtime (its exception
// personality), which the shared library does not link.
#ifndef GRAYMAP_SHARED_WORDS_H
#define GRAYMAP_SHARED_WORDS_H

namespace graymap_internal {

template <class T>
inline T load_relaxed(const T& word) {
    return __atomic_load_n(&word, __ATOMIC_RELAXED);
}
template <class T>
inline T load_acquire(const T& word) {
    return __atomic_load_n(&word, __ATOMIC_ACQUIRE);
}
template <class T>
inline void store_relaxed(T& word, T value) {
    __atomic_store_n(&word, value, __ATOMIC_RELAXED);
}
template <class T>
inline void store_release(T& word, T value) {
    __atomic_store_n(&word, value, __ATOMIC_RELEASE);
}
template <class T>
inline void add_relaxed(T& word, T amount) {
    __atomic_fetch_add(&word, amount, __ATOMIC_RELAXED);
}
template <class T>
inline void add_release(T& word, T amount) {
    __atomic_fetch_add(&word, amount, __ATOMIC_RELEASE);
}
// Sets the word to desired where it holds expected, and says whether it
// did; else expected becomes what it holds.
template <class T>
inline bool exchange_if(T& word, T& expected, T desired) {
    return __atomic_compare_exchange_n(&word, &expected, desired, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

}  // namespace graymap_internal

#endif
