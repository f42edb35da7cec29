#include "platform/child_processes.h"

namespace t42rm {
namespace {

// A line longer than this without a line end is passed on in pieces.
constexpr size_t kMaxLine = 64 * 1024;

}  // namespace

void TakeChildLines(int id, ChildOutput::Kind kind, std::string& pending, bool streamEnded,
                    std::vector<ChildOutput>& out) {
  size_t start = 0;
  for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
    size_t end = nl;
    if (end > start && pending[end - 1] == '\r') --end;
    out.push_back({id, kind, pending.substr(start, end - start)});
  }
  pending.erase(0, start);
  if (pending.size() >= kMaxLine || (streamEnded && !pending.empty())) {
    out.push_back({id, kind, pending});
    pending.clear();
  }
}

}  // namespace t42rm
