// The remove action of the main menu: the drive check, then the removal of
// the installation on the destination drive under the progress window.
#pragma once

#include "actions/actions.h"  // uninstall()
