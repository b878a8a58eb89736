#include "startup/startup.h"

// Placeholder until the launcher lands.
int main(int argc, char* argv[]) { return program_main(argc, argv); }
