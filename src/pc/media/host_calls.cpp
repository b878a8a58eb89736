#include "pc/media/host_calls.h"

#include <atomic>

namespace pc::media {

namespace {
std::atomic<std::uint64_t> count{0};
std::atomic<HostCallHook> hook{nullptr};
}  // namespace

std::uint64_t host_call_count() { return count.load(std::memory_order_relaxed); }

void reset_host_call_count() { count.store(0, std::memory_order_relaxed); }

void set_host_call_hook(HostCallHook h) { hook.store(h, std::memory_order_relaxed); }

void note_host_call() {
    std::uint64_t n = count.fetch_add(1, std::memory_order_relaxed) + 1;
    if (HostCallHook h = hook.load(std::memory_order_relaxed)) h(n);
}

}  // namespace pc::media
