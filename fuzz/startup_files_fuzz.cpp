// The start-up file editor on any AUTOEXEC.BAT and CONFIG.SYS: the product's
// lines taken out and added again, as a configuration save does. The
// backups hold the files as they were, as a text copy has them.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>

#include "dos/drives.h"
#include "fuzz_support.h"
#include "menus/progress.h"
#include "pc/kernel/kernel.h"
#include "sysfiles/startup_files.h"

namespace {

// What a copy through text mode makes of bytes: read to a Ctrl-Z with CR LF
// taken as LF, written back with every LF as CR LF.
std::string as_text(const std::string& bytes) {
    const std::string text = bytes.substr(0, bytes.find('\x1A'));
    std::string lf;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        lf += text[i];
    }
    std::string out;
    for (char ch : lf) {
        if (ch == '\n') out += '\r';
        out += ch;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const bool has_autoexec = in.ConsumeBool(), has_config = in.ConsumeBool();
    const std::string autoexec = in.ConsumeRandomLengthString(4096);
    const std::string config = in.ConsumeRemainingBytesAsString();

    testing_support::reset_program_state();
    const std::string c = fuzz_support::fresh_dir("c");
    testing_support::copy_shipped_data(c);
    const auto put = [&](const char* name, const std::string& bytes) {
        fuzz_support::put(c + "/" + name, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                          bytes.size());
    };
    if (has_autoexec) put("AUTOEXEC.BAT", autoexec);
    if (has_config) put("CONFIG.SYS", config);
    pc::map_hdd('C', c);
    bool done = false;
    fuzz_support::guarded([&] {
        testing_support::open_main_menu("C:\\INSTKEL.DAT");
        progress_open("PROG_INST");
        destination_slot.letter = 'C';
        refresh_slot(destination_slot);
        sysfile_permission = 1;
        remove_product_lines();
        append_product_lines();
        done = true;
    });
    if (done) {
        if (has_autoexec && fuzz_support::slurp(c + "/AUTOEXEC.BAK") != as_text(autoexec))
            std::abort();
        if (has_config && fuzz_support::slurp(c + "/CONFIG.BAK") != as_text(config)) std::abort();
    }
    testing_support::reset_program_state();
    return 0;
}
