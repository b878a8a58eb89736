// config.dat on any bytes: whatever the load keeps is valid for its field,
// and saving it loads back the same.
#include <cstdlib>

#include "fuzz_support.h"
#include "pc/kernel/kernel.h"
#include "sysfiles/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    testing_support::reset_program_state();
    const std::string c = fuzz_support::fresh_dir("c");
    fuzz_support::put(c + "/CONFIG.DAT", data, size);
    pc::map_hdd('C', c);
    fuzz_support::guarded([] {
        load_configuration("C:\\CONFIG.DAT");
        std::uint16_t loaded[CONFIG_KEY_COUNT];
        for (std::size_t i = 0; i < CONFIG_KEY_COUNT; ++i) {
            if (!config_value_valid(config_keys[i], config_keys[i].value)) std::abort();
            loaded[i] = config_keys[i].value;
        }
        save_configuration("C:\\SAVED.DAT");
        if (load_configuration("C:\\SAVED.DAT") != 0) std::abort();
        for (std::size_t i = 0; i < CONFIG_KEY_COUNT; ++i) {
            if (config_keys[i].value != loaded[i]) std::abort();
        }
    });
    testing_support::reset_program_state();
    return 0;
}
