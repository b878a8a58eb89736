// The key script parser on any text, then the script played to its end
// against a machine with one floppy drive (no new media: they would be host
// directories).
#include <string_view>

#include "fuzz_support.h"
#include "pc/bios/bios.h"
#include "pc/frontend/key_script.h"
#include "pc/kernel/kernel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    testing_support::reset_program_state();
    const std::string a = fuzz_support::fresh_dir("a");
    pc::map_floppy('A', {a, a + "/2"});
    try {
        std::vector<frontend::ScriptStep> steps =
            frontend::parse_key_script(std::string_view(reinterpret_cast<const char*>(data), size));
        frontend::check_key_script(steps);
        std::erase_if(steps, [](const frontend::ScriptStep& s) {
            return s.kind == frontend::ScriptStep::Kind::insert_new;
        });
        frontend::ScriptKeySource keys(std::move(steps));
        fuzz_support::guarded([&] {
            for (int i = 0; i < 100000; ++i) {
                std::uint16_t k = 0;
                if (!keys.poll_key(k)) keys.wait_key();
            }
        });
    } catch (const frontend::KeyScriptError&) {
    }
    testing_support::reset_program_state();
    return 0;
}
