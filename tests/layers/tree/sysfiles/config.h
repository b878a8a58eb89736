#include "config_local.h"
#include "datafile/fatal.h"
#include "other/util.h"
