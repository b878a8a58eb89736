/*
 * Numbers host calls and image writes in two separate counters and compares each new number with
 * an armed target to decide whether that one fails. Arming turns "nth from now" into an absolute
 * number, and a match clears it, so a fault strikes once.
 */
#include "pc/media/host_calls.h"

#include <atomic>

namespace pc::media {

namespace {
std::atomic<std::uint64_t> count{0};
std::atomic<HostCallHook> hook{nullptr};
std::atomic<std::uint64_t> writes{0}, fail_at{0};
std::atomic<int> fail_error{0};
std::atomic<std::uint64_t> failing_call{0};
std::atomic<int> failing_error{0};
}  // namespace

std::uint64_t host_call_count() {
    return count.load(std::memory_order_relaxed);
}

void reset_host_call_count() {
    // An armed failing_call keeps its number: set to 7, it now means the seventh call after this
    // reset.
    count.store(0, std::memory_order_relaxed);
}

void fail_host_write(std::uint64_t nth, int error) {
    // With 5 writes counted, nth 2 gives 7; 0 matches none, as numbering starts at 1.
    fail_at.store(nth ? writes.load() + nth : 0);
    fail_error.store(error);
}

std::uint64_t host_write_count() {
    return writes.load(std::memory_order_relaxed);
}

int host_write_fault() {
    const std::uint64_t n = writes.fetch_add(1, std::memory_order_relaxed) + 1;
    if (n != fail_at.load(std::memory_order_relaxed)) return 0;
    fail_at.store(0);
    return fail_error.load();
}

void set_host_call_hook(HostCallHook h) {
    hook.store(h, std::memory_order_relaxed);
}

void fail_host_call(std::uint64_t nth, int error) {
    failing_error.store(error, std::memory_order_relaxed);
    failing_call.store(nth ? count.load(std::memory_order_relaxed) + nth : 0,
                       std::memory_order_relaxed);
}

int note_host_call() {
    std::uint64_t n = count.fetch_add(1, std::memory_order_relaxed) + 1;
    // Runs before the failure check, with n already counted: fail_host_call(1, ...) from the hook
    // targets n + 1, not this call.
    if (HostCallHook h = hook.load(std::memory_order_relaxed)) h(n);
    if (n != failing_call.load(std::memory_order_relaxed)) return 0;
    failing_call.store(0, std::memory_order_relaxed);
    return failing_error.load(std::memory_order_relaxed);
}

}  // namespace pc::media
