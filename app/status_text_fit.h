// How a status message is shortened to fit the status line, the same for
// every toolkit: the whole text when it fits; else the middle of its longest
// words (paths, port names) gives way to an ellipsis, so that a path keeps its
// beginning and its file name and the reason around it stays readable; then
// the end of its remark in parentheses; as a last resort its end.
//
// Text is UTF-8 and is only ever cut between code points. The toolkit measures:
// fits() lays the candidate out as the status line would (wrapped at word
// boundaries, at its real size and font); width() is one line's advance.
#pragma once

#include <functional>
#include <string>

namespace t42rm::app {

struct StatusTextMeasure {
  std::function<bool(const std::string&)> fits;
  std::function<int(const std::string&)> width;
  int lineWidth = 0;  // the status line's width, in width()'s units
};

std::string FitStatusText(const std::string& text, const StatusTextMeasure& measure);

}  // namespace t42rm::app
