// The actions the main menu dispatches.
#pragma once

// Installs the program set, the shared set and the language set of the
// distribution's language from diskettes.
void install_program();
// Adds a further language set to the installation on the destination drive.
void install_languages();
// Master mode: makes distribution diskette sets from the master directory.
void run_master_menu();
// Takes the product's lines out of the start-up files and deletes the control directory.
void uninstall();
// Edits the hardware configuration of the installation on the destination drive.
void configure();
