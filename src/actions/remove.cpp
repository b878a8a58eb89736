/*
 * Runs the removal under a progress window once the drive check has passed, and announces success
 * only when it returns 0.
 */
#include "actions/remove.h"

#include "actions/drive_check.h"
#include "dos/drives.h"
#include "menus/message_box.h"
#include "menus/progress.h"
#include "package/removal.h"

void uninstall() {
    if (check_drives(ANY_DRIVE, DRIVE_FIXED, "VER_UNINST%c", "ERR_NO_KEL%c") != 0) return;
    progress_open("PROG_UNINST");
    if (remove_installation(UnopenableStartupFile::stops_step) == 0)
        message_box("NTF_UNINST_OK", "OK");
    progress_close();
}
