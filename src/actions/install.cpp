#include "actions/install.h"

std::int16_t current_product_tag = 0;

// Placeholder: the installation actions are being written.
void install_program() {}
void install_languages() {}
void run_master_menu() {}
void language_field_edit() {}
void language_field_draw(Window*, std::uint16_t) {}
void reset_install_state() { current_product_tag = 0; }
