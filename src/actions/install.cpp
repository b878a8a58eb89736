#include "actions/actions.h"

// Placeholder: the installation actions are being written.
void install_program() {}
void install_languages() {}
void run_master_menu() {}
