#include <windows.h>

#include "platform/library_search.h"

namespace t42rm {

void RestrictLibrarySearch() {
  // System32 only for every later load; and the current directory out of the
  // old search order too, for code that loads by its own means.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  SetDllDirectoryW(L"");
}

}  // namespace t42rm
