// The runtime's formatted printing: any format (they come from the data
// file) with any arguments, into strings, fixed buffers and a stream.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "pc/crt/crt.h"
#include "pc/kernel/kernel.h"

// Prints one format by three routes, to a string, a fixed buffer and a stream, and aborts when
// they disagree, which the fuzzer reports as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const long long n1 = in.ConsumeIntegral<long long>();
    const int n2 = in.ConsumeIntegral<int>();
    const std::string s1 = in.ConsumeRandomLengthString(64);
    // Never more than the 80 bytes of buffer; 0 is included to try a call with no room even for
    // the NUL.
    const std::size_t room = in.ConsumeIntegralInRange<std::size_t>(0, 80);
    const int count = in.ConsumeIntegralInRange<int>(0, 4);
    // Taken last because it uses up all the input that is left.
    const std::string format = in.ConsumeRemainingBytesAsString();

    std::string whole;
    char buffer[80];
    int length = 0;
    // The format is not matched to the arguments, so conversions meet missing, surplus and wrongly
    // typed ones.
    switch (count) {
        case 0:
            whole = crt::vformat(format, {});
            length = crt::vsnformat(buffer, room, format, {});
            break;
        case 1:
            whole = crt::format(format, s1);
            length = crt::snprintf(buffer, room, format, s1);
            break;
        case 2:
            whole = crt::format(format, n1, s1);
            length = crt::snprintf(buffer, room, format, n1, s1);
            break;
        case 3:
            whole = crt::format(format, s1, n2, 'c');
            length = crt::snprintf(buffer, room, format, s1, n2, 'c');
            break;
        default:
            whole = crt::format(format, n2, n1, s1.c_str(), static_cast<unsigned char>(n2));
            length = crt::snprintf(buffer, room, format, n2, n1, s1.c_str(),
                                   static_cast<unsigned char>(n2));
    }
    // The fixed buffer holds the start of the same text, cut and ended.
    if (length != static_cast<int>(whole.size())) std::abort();
    // The returned length is that of the whole text, even when cut. With room 10 and 25
    // characters, 9 are kept and buffer[9] is the NUL. With room 0, room - 1 would wrap around.
    if (room > 0) {
        const std::size_t kept = std::min(whole.size(), room - 1);
        if (std::memcmp(buffer, whole.data(), kept) != 0 || buffer[kept] != '\0') std::abort();
    }

    testing_support::reset_program_state();
    const std::string c = fuzz_support::fresh_dir("c");
    pc::map_hdd('C', c);
    // Binary mode, so newlines reach the host file unchanged and the bytes can be compared
    // exactly.
    crt::Stream* out = crt::fopen("C:\\OUT.TXT", "wb");
    if (out == nullptr) std::abort();
    // The close comes before the file is read back, so that buffered output has been written.
    if (crt::fprintf(out, format, n1, s1, n2) < 0 || crt::fclose(out) != 0) std::abort();
    if (fuzz_support::slurp(c + "/OUT.TXT") != crt::format(format, n1, s1, n2)) std::abort();
    testing_support::reset_program_state();
    return 0;
}
