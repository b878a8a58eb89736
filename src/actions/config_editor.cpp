#include "actions/actions.h"

// Placeholder: the configuration editor is being written.
void configure() {}
