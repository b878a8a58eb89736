#include "actions/actions.h"

// Placeholder: the removal is being written.
void uninstall() {}
