#include "package/install.h"

// Placeholder: the pass is being written.
std::int16_t install_set(std::int16_t, const char*, const char*) { return 1; }
