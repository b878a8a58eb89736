// The runtime's formatted scanning: any format over any text, from a string
// and from a text stream, into targets of every kind and size.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "pc/crt/crt.h"
#include "pc/kernel/kernel.h"

namespace {

// Each target its own array, so that AddressSanitizer sees a write past any
// of them; a %c fills its buffer without a NUL, as in C.
void scan_string(const std::string& text, const std::string& format) {
    char word[8] = {}, line[100] = {};
    int i = 0;
    unsigned u = 0;
    std::int16_t s = 0;
    std::uint16_t us = 0;
    long l = 0;
    crt::sscanf(text.c_str(), format, word, &i, line, &u, &s, &us, &l);
}

int scan_stream(crt::Stream* file, const std::string& format) {
    char word[8] = {}, line[100] = {};
    std::int16_t s = 0;
    std::uint16_t us = 0;
    long l = 0;
    return crt::fscanf(file, format, word, &l, line, &s, &us);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string format = in.ConsumeRandomLengthString(64);
    const std::string text = in.ConsumeRemainingBytesAsString();

    scan_string(text, format);

    testing_support::reset_program_state();
    const std::string c = fuzz_support::fresh_dir("c");
    fuzz_support::put(c + "/IN.TXT", reinterpret_cast<const std::uint8_t*>(text.data()),
                      text.size());
    pc::map_hdd('C', c);
    crt::Stream* file = crt::fopen("C:\\IN.TXT", "r");
    if (file == nullptr) std::abort();
    for (int round = 0; round < 64 && !crt::feof(file) && !crt::ferror(file); ++round) {
        // Past what the format cannot take, a character at a time.
        if (scan_stream(file, format) <= 0 && crt::fgetc(file) == crt::END_OF_FILE) break;
    }
    crt::fclose(file);
    testing_support::reset_program_state();
    return 0;
}
