// Files the tool writes (trace, record, saved region, sample image), opened so
// that a name planted by someone else cannot redirect the writes: a symbolic
// link or reparse point at the name is refused, not followed; what was opened
// must be a regular file with one link, owned by the caller or by root (POSIX);
// an existing file is truncated only when the caller asked to replace it, and
// only after those checks; the handle is never inherited by child processes.
// Created files get modes 0640, or 0600 for private ones (before the umask).
//
// Names are the program's text (bytes on POSIX, UTF-8 on Windows).
// Every call may be made from any thread; nothing here keeps state.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace t42rm {

enum class OutputOpen {
  kCreateNew,  // a new file only: an existing one is refused
  kReplace,    // created, or an existing file of ours truncated
  kAppend,     // created, or added to
};

struct OutputFileRequest {
  std::string path;
  OutputOpen how = OutputOpen::kCreateNew;
  bool privateFile = false;  // 0600 instead of 0640 when created
  // Files this one must not be (the image being sent, another output): the
  // opened file is compared with each before anything is truncated or written.
  std::vector<std::string> notSameAs;
};

// Opened for writing ("ab" semantics: every write goes at the end), or null
// with why set to the reason (the caller names the file).
std::FILE* OpenOutputFile(const OutputFileRequest& request, std::string& why);

// True when both names exist and are the same file (links followed): the
// check made by name before anything is opened for writing.
bool IsSameFile(const std::string& a, const std::string& b);

// A new folder only the caller can use (0700 on POSIX; under the user's own
// temporary folder on Windows), named prefix + random characters, in the
// system's temporary folder. Empty with error set when none can be made.
std::string MakePrivateFolder(const std::string& prefix, std::string& error);

}  // namespace t42rm
