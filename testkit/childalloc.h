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
// It needs the allocator hooks of a sanitizer build; elsewhere Active() is
// false and nothing is watched. A child that runs test code (no exec) must
// not be forked while a watch lives.
#pragma once
#include <atomic>
#include <cstddef>

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TESTKIT_ALLOCATION_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TESTKIT_ALLOCATION_HOOKS 1
#endif
#endif

#if defined(TESTKIT_ALLOCATION_HOOKS)
// The sanitizers' runtime has it; not every compiler ships its header.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
#endif

namespace testkit {

// The exit code of a watched child that allocated.
constexpr int ChildAllocatedExit = 121;

namespace detail {
// The process whose children are watched; 0 while nothing is.
inline std::atomic<pid_t> WatchingFor{0};

#if defined(TESTKIT_ALLOCATION_HOOKS)
// Runs at every allocation and release of every thread: only a load while
// nothing is watched. In a child only calls that are safe after a fork.
inline void InWatchedChild()
{
    const pid_t parent = WatchingFor.load(std::memory_order_relaxed);
    if (parent != 0 && pid_t(syscall(SYS_getpid)) != parent) _exit(ChildAllocatedExit);
}
inline void OnAllocation(const volatile void*, size_t) { InWatchedChild(); }
inline void OnRelease(const volatile void*) { InWatchedChild(); }

inline bool HooksInstalled()
{
    // Once for the process: the hooks cannot be taken out again.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(OnAllocation, OnRelease) != 0;
    return installed;
}
#else
inline bool HooksInstalled() { return false; }
#endif
}  // namespace detail

class ChildAllocationWatch {
public:
    ChildAllocationWatch()
    {
        if (detail::HooksInstalled()) detail::WatchingFor.store(pid_t(syscall(SYS_getpid)));
    }
    ~ChildAllocationWatch() { detail::WatchingFor.store(0); }
    ChildAllocationWatch(const ChildAllocationWatch&) = delete;
    ChildAllocationWatch& operator=(const ChildAllocationWatch&) = delete;
    bool Active() const { return detail::WatchingFor.load() != 0; }
};

}  // namespace testkit
