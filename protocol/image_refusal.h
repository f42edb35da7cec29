// Why an image is not sent: one vocabulary for the offline check
// (InspectImage), the transfer start and the staging on the device's start
// answer, with one text for each reason. Pure; any thread.
#pragma once

namespace t42rm {

enum class ImageRefusal {
  kNone,
  kUnreadable,         // the check cannot open or examine the file (the OS's reason)
  kCannotOpen,         // the transfer cannot open the file
  kNotRegularFile,     // a named pipe, a device, a socket, a directory: never opened
  kSizeOutOfRange,     // negative, or above kMaxImageSize
  kTooShort,           // firmware image shorter than its header and trailer
  kShortRead,          // the check read fewer bytes than the file's size
  kShrunk,             // staging read fewer bytes than the job's recorded size
  kStoredCrcMismatch,  // firmware trailer differs from the computed CRC-32
  kNothingFromFile,    // not one byte of the file would be streamed (empty, or a
                       // firmware payload ending before the first streamed block)
  kNoMemory,           // the staging buffer cannot be had
  kBadMode,            // not one of the four modes
};

// A few words for the user ("image size out of range"); the caller adds the
// detail (sizes, the OS's reason).
const char* ImageRefusalText(ImageRefusal refusal);

}  // namespace t42rm
