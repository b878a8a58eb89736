#include <string>
#include "host/options.h"
