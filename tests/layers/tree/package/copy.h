  #  include "menus/progress.h"
// #include "startup/startup.h"
#include "actions/main_menu.h"  // user_cancelled
