/*
 * Opens an output file for appending, refusing symbolic links, hard-linked files, files owned by
 * another user (root excepted) and files that are the same as any listed path, and makes private
 * temporary folders. OpenOutputFile tries an exclusive create first and falls back to opening the
 * existing file unless kCreateNew forbids it. It then checks the opened descriptor, truncates for
 * kReplace, restores blocking mode and wraps the descriptor in a FILE. Any failure after a create
 * unlinks the new file.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/output_file.h"

namespace t42rm {
namespace {

// Two stat results name one file exactly when both device and inode match.
bool SameIdentity(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Retries only on EINTR; any other failure returns -1 with errno left for the caller.
int OpenRetrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Why the opened file is not one we may write, or empty.
std::string Unsafe(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (st.st_nlink != 1) return "it has other names (hard links); refusing to write through them";
  if (st.st_uid != ::geteuid() && st.st_uid != 0)
    return "it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  return {};
}

}  // namespace

bool IsSameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && SameIdentity(sa, sb);
}

std::FILE* OpenOutputFile(const OutputFileRequest& r, std::string& error) {
  // Used only when this call creates the file; an existing file keeps its mode.
  const mode_t mode = r.privateFile ? 0600 : 0640;
  // O_NONBLOCK: a named pipe planted at the name must not hold the open.
  const int base = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  auto fail = [&](const std::string& why) -> std::FILE* {
    error = why;
    return nullptr;
  };

  // O_EXCL makes created mean this call made the file, so close_fail unlinks only files it
  // created.
  int fd = OpenRetrying(r.path.c_str(), base | O_CREAT | O_EXCL, mode);
  bool created = fd >= 0;
  if (fd < 0 && errno == EEXIST) {
    if (r.how == OutputOpen::kCreateNew)
      return fail("the file exists already (add to it with --trace-append, or remove it)");
    fd = OpenRetrying(r.path.c_str(), base, 0);
  }
  if (fd < 0) {
    if (errno == ELOOP) return fail("it is a symbolic link; refusing to follow it");
    // A named pipe nobody reads opened without blocking.
    if (errno == ENXIO) return fail("not a regular file (a named pipe or a device)");
    return fail(std::strerror(errno));
  }
  auto close_fail = [&](const std::string& why) -> std::FILE* {
    ::close(fd);
    if (created) ::unlink(r.path.c_str());
    return fail(why);
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return close_fail(std::strerror(errno));
  // Checks run on the descriptor's fstat, so the file judged is the one that will be written.
  if (const std::string why = Unsafe(st); !why.empty()) return close_fail(why);
  for (const std::string& other : r.notSameAs) {
    struct stat so {};
    if (::stat(other.c_str(), &so) == 0 && SameIdentity(st, so))
      return close_fail("it is the same file as " + other);
  }
  // A file created here is already empty, so only an existing file is truncated, and only after
  // every check passed.
  if (!created && r.how == OutputOpen::kReplace && ::ftruncate(fd, 0) != 0)
    return close_fail(std::strerror(errno));
  const int fl = ::fcntl(fd, F_GETFL);
  // Writes through stdio should block, not fail with EAGAIN.
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  std::FILE* f = ::fdopen(fd, "ab");
  if (!f) return close_fail(std::strerror(errno));
  return f;
}

std::string MakePrivateFolder(const std::string& prefix, std::string& error) {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) {
    error = "no temporary folder: " + ec.message();
    return {};
  }
  // mkdtemp overwrites the trailing XXXXXX in place, so pattern becomes the created folder's path.
  std::string pattern = (base / (prefix + "XXXXXX")).string();
  // mkdtemp makes the folder 0700, with a name nobody could have planted.
  if (!::mkdtemp(pattern.data())) {
    error = "cannot create a folder in " + base.string() + ": " + std::strerror(errno);
    return {};
  }
  return pattern;
}

}  // namespace t42rm
