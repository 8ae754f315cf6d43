// Shows a forked child that allocates before its exec.
//
// A child of a threaded test program that allocates between the fork and
// the exec hangs for ever whenever another thread held the allocator's lock
// at the fork (the sanitizers' allocator has no fork handler), and how often
// that happens depends on the load. So while a ChildAllocationWatch lives,
// any allocation (or release) a forked child of this process makes ends that child at
// once with ChildAllocatedExit, whether or not the lock was free: a helper
// that allocates there fails its row every time instead of now and then.
//
// It needs a sanitizer build; elsewhere Active() is false and nothing is
// watched. Under AddressSanitizer the runtime's allocator hooks watch.
// ThreadSanitizer does not run them in a child forked while the process had
// other threads (there it ignores its own interceptors until the exec), which
// is the very child watched here; so under it this header takes the place of
// the allocation functions themselves (malloc and its kin, operator new and
// delete), each of which looks and then hands the call to the runtime's own.
// The runtime's functions that allocate without calling malloc (strndup, and
// realpath without a buffer) are not watched there. This needs the runtime
// GCC links as a library of its own; clang links its runtime into the
// program, where its allocation functions come first, and so under clang's
// ThreadSanitizer nothing is watched.
//
// A child that runs test code (no exec) must not be forked while a watch
// lives.
#pragma once
#include <cstddef>
#include <cstdlib>
#include <new>

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define TESTKIT_ALLOCATION_HOOKS 1
#elif defined(__SANITIZE_THREAD__) && !defined(__clang__)
#define TESTKIT_ALLOCATION_FUNCTIONS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESTKIT_ALLOCATION_HOOKS 1
#endif
#endif

#if defined(TESTKIT_ALLOCATION_HOOKS)
// The sanitizers' runtime has it; not every compiler ships its header.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
#endif

#if defined(TESTKIT_ALLOCATION_FUNCTIONS)
// The functions below run before the runtime has set up the calling thread
// (the runtime itself allocates while it starts), so nothing of them may be
// instrumented, nor call what is.
#define TESTKIT_UNINSTRUMENTED __attribute__((no_sanitize_thread))
// Weak, as each source file that includes this header defines them.
#define TESTKIT_REPLACED __attribute__((weak)) TESTKIT_UNINSTRUMENTED
#endif

namespace testkit {

// The exit code of a watched child that allocated.
constexpr int ChildAllocatedExit = 121;

namespace detail {
// The process whose children are watched; 0 while nothing is. Read and
// written with the compiler's atomic built-ins, which need no code of the
// library's: it is read inside the allocation functions.
inline pid_t WatchingFor = 0;

#if defined(TESTKIT_ALLOCATION_HOOKS) || defined(TESTKIT_ALLOCATION_FUNCTIONS)
// Runs at every allocation and release of every thread: only a load while
// nothing is watched. In a child only calls that are safe after a fork.
#if defined(TESTKIT_ALLOCATION_FUNCTIONS)
TESTKIT_UNINSTRUMENTED
#endif
inline void InWatchedChild()
{
    const pid_t parent = __atomic_load_n(&WatchingFor, __ATOMIC_RELAXED);
    if (parent != 0 && pid_t(syscall(SYS_getpid)) != parent) _exit(ChildAllocatedExit);
}
#endif

#if defined(TESTKIT_ALLOCATION_HOOKS)
inline void OnAllocation(const volatile void*, size_t) { InWatchedChild(); }
inline void OnRelease(const volatile void*) { InWatchedChild(); }

inline bool Watchable()
{
    // Once for the process: the hooks cannot be taken out again.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(OnAllocation, OnRelease) != 0;
    return installed;
}
#elif defined(TESTKIT_ALLOCATION_FUNCTIONS)
inline bool Watchable() { return true; }
#else
inline bool Watchable() { return false; }
#endif
}  // namespace detail

class ChildAllocationWatch {
public:
    ChildAllocationWatch()
    {
        if (detail::Watchable())
            __atomic_store_n(&detail::WatchingFor, pid_t(syscall(SYS_getpid)), __ATOMIC_SEQ_CST);
    }
    ~ChildAllocationWatch() { __atomic_store_n(&detail::WatchingFor, 0, __ATOMIC_SEQ_CST); }
    ChildAllocationWatch(const ChildAllocationWatch&) = delete;
    ChildAllocationWatch& operator=(const ChildAllocationWatch&) = delete;
    bool Active() const { return __atomic_load_n(&detail::WatchingFor, __ATOMIC_SEQ_CST) != 0; }
};

}  // namespace testkit

#if defined(TESTKIT_ALLOCATION_FUNCTIONS)
// The program's own allocation functions come before the runtime's, for the
// program and for every library it loads; the runtime's are reached by the
// names it gives its interceptors.
extern "C" {
void* __interceptor_malloc(size_t);
void* __interceptor_calloc(size_t, size_t);
void* __interceptor_realloc(void*, size_t);
void* __interceptor_reallocarray(void*, size_t, size_t);
void __interceptor_free(void*);
void* __interceptor_memalign(size_t, size_t);
void* __interceptor_aligned_alloc(size_t, size_t);
int __interceptor_posix_memalign(void**, size_t, size_t);
void* __interceptor_valloc(size_t);
void* __interceptor_pvalloc(size_t);

#define TESTKIT_WATCHED(Result, Name, Params, Args) \
    TESTKIT_REPLACED Result Name Params noexcept    \
    {                                               \
        testkit::detail::InWatchedChild();          \
        return __interceptor_##Name Args;           \
    }
TESTKIT_WATCHED(void*, malloc, (size_t n), (n))
TESTKIT_WATCHED(void*, calloc, (size_t n, size_t size), (n, size))
TESTKIT_WATCHED(void*, realloc, (void* p, size_t n), (p, n))
TESTKIT_WATCHED(void*, reallocarray, (void* p, size_t n, size_t size), (p, n, size))
TESTKIT_WATCHED(void, free, (void* p), (p))
TESTKIT_WATCHED(void*, memalign, (size_t align, size_t n), (align, n))
TESTKIT_WATCHED(void*, aligned_alloc, (size_t align, size_t n), (align, n))
TESTKIT_WATCHED(int, posix_memalign, (void** p, size_t align, size_t n), (p, align, n))
TESTKIT_WATCHED(void*, valloc, (size_t n), (n))
TESTKIT_WATCHED(void*, pvalloc, (size_t n), (n))
#undef TESTKIT_WATCHED
}

// operator new and delete, which the runtime gives its own, are put on the
// functions above; the memory comes from the same allocator either way.
namespace testkit::detail {
TESTKIT_UNINSTRUMENTED inline void* NewOrNull(size_t n, size_t align) noexcept
{
    if (n == 0) n = 1;
    if (align <= __STDCPP_DEFAULT_NEW_ALIGNMENT__) return malloc(n);
    void* p = nullptr;
    return posix_memalign(&p, align < sizeof(void*) ? sizeof(void*) : align, n) == 0 ? p : nullptr;
}
TESTKIT_UNINSTRUMENTED inline void* NewOrThrow(size_t n, size_t align)
{
    for (;;) {
        if (void* p = NewOrNull(n, align)) return p;
        std::new_handler h = std::get_new_handler();
        if (!h) throw std::bad_alloc();
        h();
    }
}
TESTKIT_UNINSTRUMENTED inline void* NewOrNullAfterHandler(size_t n, size_t align) noexcept
{
    try {
        return NewOrThrow(n, align);
    } catch (...) {
        return nullptr;
    }
}
}  // namespace testkit::detail

#define TESTKIT_NEW(Array)                                                                      \
    TESTKIT_REPLACED void* operator new Array(size_t n) { return testkit::detail::NewOrThrow(n, 0); }   \
    TESTKIT_REPLACED void* operator new Array(size_t n, std::align_val_t a)                             \
    {                                                                                                   \
        return testkit::detail::NewOrThrow(n, size_t(a));                                               \
    }                                                                                                   \
    TESTKIT_REPLACED void* operator new Array(size_t n, const std::nothrow_t&) noexcept                 \
    {                                                                                                   \
        return testkit::detail::NewOrNullAfterHandler(n, 0);                                            \
    }                                                                                                   \
    TESTKIT_REPLACED void* operator new Array(size_t n, std::align_val_t a, const std::nothrow_t&) noexcept \
    {                                                                                                   \
        return testkit::detail::NewOrNullAfterHandler(n, size_t(a));                                    \
    }                                                                                                   \
    TESTKIT_REPLACED void operator delete Array(void* p) noexcept { free(p); }                          \
    TESTKIT_REPLACED void operator delete Array(void* p, size_t) noexcept { free(p); }                  \
    TESTKIT_REPLACED void operator delete Array(void* p, std::align_val_t) noexcept { free(p); }        \
    TESTKIT_REPLACED void operator delete Array(void* p, size_t, std::align_val_t) noexcept { free(p); } \
    TESTKIT_REPLACED void operator delete Array(void* p, const std::nothrow_t&) noexcept { free(p); }   \
    TESTKIT_REPLACED void operator delete Array(void* p, std::align_val_t, const std::nothrow_t&) noexcept \
    {                                                                                                   \
        free(p);                                                                                        \
    }
TESTKIT_NEW()
TESTKIT_NEW([])
#undef TESTKIT_NEW
#undef TESTKIT_REPLACED
#undef TESTKIT_UNINSTRUMENTED
#endif
