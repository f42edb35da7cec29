// guest_link_probe PORT: the dialog's link code (Connect, then the link's
// close) on a real serial driver, without a display. Prints one line per step:
//   connect: ok|failed <status line>
//   lines-open: RTS=<0|1> DTR=<0|1>      (TIOCMGET on a second handle)
//   lines-open: not reported (<errno text>)
//   close: ok|failed
// Exit 0 when Connect opened the port with RTS on (where the driver reports
// it) and the close succeeded. Used by scripts/real-drivers inside the guest.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/QlbLoaderDlg.h"
#include "app/dialog_template.h"
#include "serial/event_loop.h"
#include "tests/app/fake_dialog_view.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: guest_link_probe PORT\n");
    return 2;
  }
  const std::string port = argv[1];
  t42rm::EventLoop loop;
  t42rm::app::testing::FakeDialogView view;
  int status = 0;
  {
    t42rm::app::CQlbLoaderDlg dlg(view, loop);
    view.Attach(dlg);
    dlg.OnInitDialog();
    view.TypePortName(port);
    view.Click(t42rm::app::IDC_CONNECT);
    const bool open = view.At(t42rm::app::IDC_LOAD).enabled;
    const std::string said = view.statusLines.empty() ? "" : view.statusLines.back();
    std::printf("connect: %s %s\n", open ? "ok" : "failed", said.c_str());
    if (!open) return 1;

    // A second handle sees the driver's modem-control state; root passes the
    // exclusive flag, and the lock is advisory. Closed before the link's own
    // close, so that the last close of the device is the dialog's.
    const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    int bits = 0;
    if (fd >= 0 && ::ioctl(fd, TIOCMGET, &bits) == 0) {
      std::printf("lines-open: RTS=%d DTR=%d\n", (bits & TIOCM_RTS) ? 1 : 0,
                  (bits & TIOCM_DTR) ? 1 : 0);
      if (!(bits & TIOCM_RTS)) status = 1;
    } else {
      std::printf("lines-open: not reported (%s)\n", std::strerror(errno));
    }
    if (fd >= 0) ::close(fd);

    const bool closed = dlg.CloseLink() == 1;
    std::printf("close: %s\n", closed ? "ok" : "failed");
    if (!closed) status = 1;
  }
  std::fflush(stdout);
  return status;
}
