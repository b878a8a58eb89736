// A count of the host system calls the media make, and a hook run just before
// each one. The benchmarks read the count (host calls per copied file); fault
// tests use the hook to stop the process at a chosen call, or make that call
// fail as a failing disk would.
#pragma once

#include <cstdint>

namespace pc::media {

// Calls noted since the start of the process or the last reset.
std::uint64_t host_call_count();
void reset_host_call_count();

// Called with the number of the call about to be made (1 for the first after
// a reset). nullptr removes the hook.
using HostCallHook = void (*)(std::uint64_t n);
void set_host_call_hook(HostCallHook hook);

// Tests: the Nth host call from now (1 the next) fails with the errno
// `error` instead of being made; 0 for no such failure.
void fail_host_call(std::uint64_t nth, int error);

// Every media backend calls this right before each host system call. Not 0:
// the errno the call fails with instead (fail_host_call).
int note_host_call();

// For the fault tests: the Nth write of an image's bytes to the host from now
// (1 for the next) fails with `error` (EIO, ENOSPC), as a failing or full disk
// would; 0 removes the fault. The count of such writes since the last reset.
void fail_host_write(std::uint64_t nth, int error);
std::uint64_t host_write_count();
// Called by the image stores before each write: the errno it must fail with, or 0.
int host_write_fault();

}  // namespace pc::media
