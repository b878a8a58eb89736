#include "startup/startup.h"
#include "pc/regs.h"
