// The installer data file loader on any bytes, then what the program does
// with what it loaded: every message and rule formatted.
#include "datafile/loader.h"
#include "datafile/messages.h"
#include "datafile/sysrules.h"
#include "fuzz_support.h"
#include "pc/crt/crt.h"
#include "pc/kernel/kernel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    testing_support::reset_program_state();
    const std::string c = fuzz_support::fresh_dir("c");
    fuzz_support::put(c + "/INSTKEL.DAT", data, size);
    pc::map_hdd('C', c);
    fuzz_support::guarded([] {
        load_data_file("C:\\INSTKEL.DAT");
        for (const char* key :
             {"TITLE%d%02d", "FATAL%d%02d", "REQ_INS%s%d%c", "OPEN_ERR_'%s'", "CTRLDIR"}) {
            (void)crt::format(message_text(key), "KELENGL", 5, 'A');
        }
        for (const SysFileRule& rule : sys_file_rules) (void)crt::format(rule.line_format, 'C');
    });
    testing_support::reset_program_state();
    return 0;
}
