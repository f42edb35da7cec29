"""scripts/wine-run: a run that Wine ended before the program could have run
is tried again; a program that ran keeps its status; signals and input reach
the program. Plain shell commands stand in for Wine here."""
import os
import signal
import subprocess
import sys
import tempfile
import unittest

WINE_RUN = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "wine-run")


class WineRun(unittest.TestCase):
    def run_wrapped(self, script, quick_us, stdin=None):
        """Runs `sh -c script` through wine-run; each run appends a line to a
        counter file first. Returns (status, runs, stdout, stderr)."""
        with tempfile.TemporaryDirectory() as d:
            counter = os.path.join(d, "runs")
            env = dict(os.environ, T42RM_WINE_QUICK_US=str(quick_us), COUNTER=counter)
            r = subprocess.run([WINE_RUN, "sh", "-c", 'echo run >>"$COUNTER"; ' + script],
                               input=stdin, capture_output=True, text=True, env=env, timeout=30)
            with open(counter) as f:
                runs = len(f.readlines())
        return r.returncode, runs, r.stdout, r.stderr

    def test_status_and_tries(self):
        first_fails = '[ "$(wc -l <"$COUNTER")" -ge 2 ] || exit 7; echo ran'
        cases = [
            # name, script, threshold (us), status, runs, notes on stderr
            ("success", "echo ran", 5_000_000, 0, 1, 0),
            ("quick failure, then the program runs", first_fails, 5_000_000, 0, 2, 1),
            ("quick failure every time", "exit 5", 5_000_000, 5, 3, 2),
            ("a program that ran and failed", "sleep 0.1; exit 3", 1_000, 3, 1, 0),
        ]
        for name, script, quick_us, status, runs, notes in cases:
            with self.subTest(name):
                got_status, got_runs, out, err = self.run_wrapped(script, quick_us)
                self.assertEqual((got_status, got_runs), (status, runs), err)
                self.assertEqual(err.count("wine-run: Wine ended with status"), notes, err)
                if status == 0:
                    self.assertEqual(out, "ran\n")

    def test_input_reaches_the_program(self):
        status, _, out, _ = self.run_wrapped("cat", 1_000, stdin="line one\nline two\n")
        self.assertEqual((status, out), (0, "line one\nline two\n"))

    def test_signals_reach_the_program(self):
        # The program keeps the default dispositions: Ctrl-C raises
        # KeyboardInterrupt (only if it was not ignored when the program
        # started), SIGTERM ends it.
        program = ("import sys, time\n"
                   "try:\n"
                   "    print('ready', flush=True)\n"
                   "    time.sleep(20)\n"
                   "except KeyboardInterrupt:\n"
                   "    sys.exit(102)\n")
        for sig, status in ((signal.SIGINT, 102), (signal.SIGTERM, 128 + signal.SIGTERM)):
            with self.subTest(signal=sig.name):
                with subprocess.Popen([WINE_RUN, sys.executable, "-c", program],
                                      stdout=subprocess.PIPE, text=True) as p:
                    self.assertEqual(p.stdout.readline(), "ready\n")
                    p.send_signal(sig)
                    self.assertEqual(p.wait(timeout=10), status)


if __name__ == "__main__":
    unittest.main()
