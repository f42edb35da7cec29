// Where the program's libraries may be loaded from. On Windows a program's
// own folder is searched first: a DLL planted beside it (a download folder)
// would be loaded in place of the system's. Call first thing in main, before
// anything loads a library; the programs import only DLLs Windows always takes
// from System32 (known DLLs) and load the others from there explicitly.
// Nothing to do on POSIX.
#pragma once

namespace t42rm {

void RestrictLibrarySearch();

}  // namespace t42rm
