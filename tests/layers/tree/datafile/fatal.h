#include "screen/video.h"
#include "startup/startup.h"
