// errno, standard output, the program exit and the allocation-failure hook.
#include <new>

#include "pc/crt/crt.h"
#include "pc/crt/internal.h"

namespace crt {

int error_number = 0;

detail::RuntimeState detail::state;

using detail::state;

int vprintf(std::string_view format, FormatArgs args) {
    std::string text = vformat(format, args);
    state.standard_output += text;
    return static_cast<int>(text.size());
}

int puts_stdout(std::string_view text) {
    state.standard_output += text;
    return static_cast<int>(text.size());
}

const std::string& standard_output() {
    return state.standard_output;
}

void close_all() {
    detail::close_all_streams();
    detail::close_all_handles();
}

void exit(int status) {
    close_all();
    pc::program_exit(status);
}

namespace {

void call_out_of_memory_handler() {
    if (state.out_of_memory) state.out_of_memory();
    // The handler is meant to end the program; if it comes back, fail the allocation.
    throw std::bad_alloc();
}

}  // namespace

void set_out_of_memory_handler(OutOfMemoryHandler handler) {
    state.out_of_memory = handler;
    std::set_new_handler(handler ? call_out_of_memory_handler : nullptr);
}

void reset() {
    close_all();
    set_out_of_memory_handler(nullptr);
    state.standard_output.clear();
    error_number = 0;
}

}  // namespace crt
