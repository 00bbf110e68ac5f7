// Math of the inertial navigation core.
#include "DR_IF.h"
#include "navfuse_export.h"
