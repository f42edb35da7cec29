// A fresh folder that only this user may enter, under the system's temporary
// folder: for a private copy of a file that other processes of ours read while
// nobody else can change it. The caller removes it when done.
#pragma once

#include <string>

#include "platform/os_error.h"

namespace t42rm {

// Makes a new folder named prefix plus a unique suffix; its path in path
// (program text). False with error set when it cannot be made.
bool MakePrivateFolder(const std::string& prefix, std::string& path, OsError& error);

}  // namespace t42rm
