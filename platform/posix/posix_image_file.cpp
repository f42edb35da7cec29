/*
 * Opens image files on POSIX by opening without blocking, checking with fstat that the descriptor
 * is a regular file, then clearing O_NONBLOCK and wrapping the descriptor in a stdio stream.
 * KindOf supplies the words for both functions.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/image_file.h"

namespace t42rm {
namespace {

const char* KindOf(mode_t mode) {
  if (S_ISREG(mode)) return "";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISDIR(mode)) return "a directory";
  return "not a file";
}

}  // namespace

std::string NotRegularFileKind(const std::string& path) {
  struct stat st {};
  // A path that cannot be examined gives empty, leaving the open to report the reason.
  if (::stat(path.c_str(), &st) != 0) return {};
  return KindOf(st.st_mode);
}

std::FILE* OpenImageFile(const std::string& path, std::string& why) {
  // Non-blocking, so that a named pipe without a writer cannot hold the open;
  // the descriptor itself then says what it is.
  int fd;
  do {
    // O_NOCTTY keeps a terminal device from becoming the controlling terminal during the open that
    // precedes the check.
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    why = std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    why = std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  // The check is made on the opened descriptor, so the file that is read is the one that was
  // checked.
  if (!S_ISREG(st.st_mode)) {
    why = std::string("not a regular file: ") + KindOf(st.st_mode);
    ::close(fd);
    return nullptr;
  }
  const int fl = ::fcntl(fd, F_GETFL);
  // Reads go back to blocking for stdio; if fcntl fails, the flags are left as they were.
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  std::FILE* f = ::fdopen(fd, "rb");
  if (!f) {
    why = std::strerror(errno);
    ::close(fd);
  }
  return f;
}

}  // namespace t42rm
