#include "platform/library_search.h"

namespace t42rm {

// The dynamic loader takes libraries from the system's paths only (no
// program-folder search), unless the user set LD_LIBRARY_PATH themselves.
void RestrictLibrarySearch() {}

}  // namespace t42rm
