#include "pc/regs.h"
#include "dos/dos.h"
