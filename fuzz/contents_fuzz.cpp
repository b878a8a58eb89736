// The contents file reader on any bytes, then the name rules on every entry
// it kept and the contents file written for a new set from them.
#include "dos/drives.h"
#include "fuzz_support.h"
#include "package/contents.h"
#include "pc/kernel/kernel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    testing_support::reset_program_state();
    const std::string a = fuzz_support::fresh_dir("a"), b = fuzz_support::fresh_dir("b");
    fuzz_support::put(a + "/CONTENTS", data, size);
    pc::map_floppy('A', {a});
    pc::map_floppy('B', {b});
    fuzz_support::guarded([] {
        source_slot.letter = 'A';
        destination_slot.letter = 'B';
        refresh_slot(source_slot);
        refresh_slot(destination_slot);
        set_kind = SET_PROGRAM;
        copy_tag(language_tag, "germ");
        copy_tag(set_tag, "????");
        read_contents();
        for (const ContentsEntry* list : class_lists) {
            for (const ContentsEntry* e = list; e != nullptr; e = e->next) {
                char path[PATH_SIZE];
                entry_path(path, *e, source_slot);
                entry_path(path, *e, destination_slot);
            }
        }
        write_contents(SET_PROGRAM, "????");
    });
    testing_support::reset_program_state();
    return 0;
}
