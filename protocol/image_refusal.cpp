/*
 * Maps each refusal to its fixed text for the user; a value outside the enumerators falls through
 * to "refused".
 */
#include "protocol/image_refusal.h"

namespace t42rm {

const char* ImageRefusalText(ImageRefusal refusal) {
  switch (refusal) {
    case ImageRefusal::kNone: return "accepted";
    case ImageRefusal::kUnreadable: return "image file cannot be read";
    case ImageRefusal::kCannotOpen: return "image file cannot be opened";
    case ImageRefusal::kNotRegularFile: return "not a regular file";
    case ImageRefusal::kSizeOutOfRange: return "image size out of range";
    case ImageRefusal::kTooShort: return "firmware image shorter than its header and trailer";
    case ImageRefusal::kShortRead: return "image file shorter than its size";
    case ImageRefusal::kShrunk: return "image file shorter than its recorded size";
    case ImageRefusal::kStoredCrcMismatch: return "stored CRC-32 does not match the image";
    case ImageRefusal::kNothingFromFile: return "no byte of the image would be sent";
    case ImageRefusal::kNoMemory: return "no memory for the staging buffer";
    case ImageRefusal::kBadMode: return "unknown upgrade mode";
  }
  // Reached only by a value cast from outside the enumeration, since every enumerator returns
  // above.
  return "refused";
}

}  // namespace t42rm
