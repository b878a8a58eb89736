#include "pc/regs.h"
