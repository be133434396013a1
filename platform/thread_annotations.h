// Clang's thread-safety annotations, checked by -Wthread-safety: which
// mutex guards a member, which a function needs held. Other compilers
// read them as nothing.
#ifndef PLATFORM_THREAD_ANNOTATIONS_H_
#define PLATFORM_THREAD_ANNOTATIONS_H_

#if defined(__clang__)
#define THREAD_ANNOTATION_(x) __attribute__((x))
#else
#define THREAD_ANNOTATION_(x)
#endif

// A type that is a lock.
#define CAPABILITY(name) THREAD_ANNOTATION_(capability(name))
// A type that holds a lock for its lifetime.
#define SCOPED_CAPABILITY THREAD_ANNOTATION_(scoped_lockable)
// A member read and written only with `mutex` held.
#define GUARDED_BY(mutex) THREAD_ANNOTATION_(guarded_by(mutex))
// A pointer whose target is read and written only with `mutex` held.
#define PT_GUARDED_BY(mutex) THREAD_ANNOTATION_(pt_guarded_by(mutex))
// A function called only with these held.
#define REQUIRES(...) THREAD_ANNOTATION_(requires_capability(__VA_ARGS__))
// A function that must not be called with these held.
#define EXCLUDES(...) THREAD_ANNOTATION_(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) THREAD_ANNOTATION_(acquire_capability(__VA_ARGS__))
#define RELEASE(...) THREAD_ANNOTATION_(release_capability(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) THREAD_ANNOTATION_(assert_capability(x))
// For the rare function whose locking the analysis cannot follow; say why.
#define NO_THREAD_SAFETY_ANALYSIS THREAD_ANNOTATION_(no_thread_safety_analysis)

#endif  // PLATFORM_THREAD_ANNOTATIONS_H_
