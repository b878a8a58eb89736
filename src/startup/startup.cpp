#include "startup/startup.h"

// Placeholder until the start-up sequence lands.
int program_main(int, char*[]) { return 0; }
