#include "screen/video.h"
