// Opening an image file for reading. Only a regular file is opened: a named
// pipe would block the open until a writer comes (freezing the caller), and a
// device or a socket is no image.
#pragma once

#include <cstdio>
#include <string>

namespace t42rm {

// What is at path when it exists and is not a regular file ("a named pipe",
// "a character device", ...); empty for a regular file and for a path that
// cannot be examined (the open then says why). Opens nothing.
std::string NotRegularFileKind(const std::string& path);

// Opens path for buffered binary reading ("rb"), never blocking on a named
// pipe or a device. Null when it cannot be opened or is not a regular file;
// why then says so ("not a regular file: a named pipe", or the system's reason).
std::FILE* OpenImageFile(const std::string& path, std::string& why);

}  // namespace t42rm
