#include "sysfiles/startup_files.h"

StartupPaths startup_paths;
std::int16_t sysfile_permission = -1;
std::int16_t backup_done[2] = {0, 0};

void remove_product_lines() {}
void append_product_lines() {}
void locate_startup_files() {}
void ask_sysfile_permission() {}
void backup_startup_file(const char*, int) {}
std::int16_t files_setting(const char*, std::int16_t& ends_with_line_end) {
    ends_with_line_end = 0;
    return -1;
}
void write_driver_line(crt::Stream*, const SysFileRule&) {}
void rewrite_autoexec(const char*) {}
bool is_path_line(const char*) { return false; }

void reset_sysfiles_state() {
    startup_paths = StartupPaths{};
    sysfile_permission = -1;
    backup_done[0] = backup_done[1] = 0;
}
