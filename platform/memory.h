// Pages and the kernel's advice on them. Every call only advises: where
// the kernel or the C library lacks a feature, it does nothing and says
// so, and the program behaves the same, only slower.
#ifndef PLATFORM_MEMORY_H_
#define PLATFORM_MEMORY_H_

#include <cstddef>

namespace platform {

// The size of a page of memory, from sysconf (4096 where it cannot say).
size_t PageSize();

// The size of a transparent huge page, as the kernel reports it, or 2 MiB
// (x86-64's) where it does not.
size_t HugePageSize();

// Whether memory given the advice kHugePages is likely to get huge pages in
// this process: the kernel makes them, for all memory or on advice, and
// they are not off for the process (prctl PR_SET_THP_DISABLE, which its
// children inherit). False where the system cannot say.
bool HugePagesOffered();

// Turns transparent huge pages off for this process and those it starts,
// as on a machine that has none. False where the system cannot.
bool TurnOffHugePages();

enum class Advice {
  kHugePages,      // make huge pages here when the pages are touched
  kNoHugePages,    // keep these pages small, even where all memory is huge
  kCollapseNow,    // make the huge pages here now (Linux 6.1 and later)
  kPopulateWrite,  // map these pages now, for writing (Linux 5.14 and later)
};

// Whether this build knows how to give `advice`: false where the C
// library's headers lack its name. The kernel may still refuse it.
bool CanAdvise(Advice advice);

// Gives `advice` on [data, data + size), which must begin on a page
// boundary. True if the kernel took it; false if it refused, or if this
// build cannot give it.
bool Advise(const void* data, size_t size, Advice advice);

}  // namespace platform

#endif  // PLATFORM_MEMORY_H_
