"""Ctrl+C (SIGINT) with the real program: it ends the way the window's close button ends it, never
spins, and leaves nothing that the next run cannot resume from."""

import os
import signal
import subprocess
import time

from harness import (DEADLINE, DownloaderTestCase, Product, make_settings, start_server, temporary_folder,
                     tree_of, unique_product_name, wait_until)

SIZES = [120_000, 100_000, 80_000]


def cpu_seconds(pid):
    """User and system time the process has used so far."""
    with open(f"/proc/{pid}/stat", "rb") as f:
        fields = f.read().rsplit(b")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def part_is_whole(run, product, index):
    path = os.path.join(run.working_folder(), product.names[index])
    if not os.path.exists(path):
        return False
    with open(path, "rb") as f:
        return f.read() == product.contents[index]


def blocks_sigint(pid):
    """Whether the process has SIGINT blocked now, by the SigBlk line of /proc/<pid>/status."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("SigBlk:"):
                    return bool(int(line.split()[1], 16) & (1 << (signal.SIGINT - 1)))
    except FileNotFoundError:
        pass
    return False


class InterruptTests(DownloaderTestCase):

    def test_sigint_in_the_first_moments_ends_the_program_with_status_0(self):
        # Until the system's loader has mapped the program's libraries no code of the program runs,
        # and a SIGINT ends the process as it ends any program that has not begun (nothing written,
        # nothing fetched). From the program's first instruction on, SIGINT is blocked, and the
        # signal must end the program with status 0: the test knows which by the mask it saw just
        # before sending.
        server = start_server(self)
        product = Product(self, server, SIZES)
        product.serve()
        for delay_ms in [0, 1, 2, 5, 10, 20, 30, 40, 50]:
            with self.subTest(delay_ms=delay_ms):
                run = self.run_program(make_settings(unique_product_name("Early"), product.manifest_url()))
                # A busy wait, since a sleep of a few milliseconds may last far longer.
                started = time.monotonic()
                while time.monotonic() - started < delay_ms / 1000:
                    pass
                blocked_before = blocks_sigint(run.process.pid)
                os.kill(run.process.pid, signal.SIGINT)
                try:
                    code = run.process.wait(timeout=DEADLINE)
                except subprocess.TimeoutExpired:
                    run.kill()
                    self.fail(f"the program did not end after SIGINT; {run.describe()}")

                if blocked_before:
                    self.assertEqual(code, 0, run.describe())
                else:
                    self.assertIn(code, (0, -signal.SIGINT), run.describe())
                self.assertEqual(server.requests(), [])
                self.assertEqual(tree_of(run.downloads), [])
                self.assertEqual(run.opener_calls(), [])
                self.assertEqual(run.stdout, "")

    def test_sigint_at_any_moment_ends_the_program_with_status_0(self):
        cases = [
            # (name, server option that holds the middle part's answer, or None to stop at the question)
            ("at the location question", None),
            # The middle part is requested from the window's own thread, which waits for its headers.
            ("while the middle part's headers are held", "hold_headers"),
            ("in the middle of the middle part's body", "wait_for_file"),
        ]
        for name, hold in cases:
            with self.subTest(name):
                release = os.path.join(temporary_folder(self), "release")
                server = start_server(self)
                product = Product(self, server, SIZES)
                product.serve(**({"/part1": product.part_route(1, **{hold: release})} if hold else {}))
                run = self.run_program(make_settings(unique_product_name("Interrupt"), product.manifest_url()))
                if hold:
                    run.answer("Select download location", "Return")
                    self.assertTrue(wait_until(lambda: os.path.exists(release + ".held")),
                                    "the server never held the middle part")
                else:
                    run.wait_for_window("Select download location")

                before = cpu_seconds(run.process.pid)
                os.kill(run.process.pid, signal.SIGINT)
                # A measured stretch, not a wait for a state: a program that spins uses most of it.
                time.sleep(2)
                if run.process.poll() is None:
                    used = cpu_seconds(run.process.pid) - before
                    self.assertLess(used, 0.5, f"the program spins after SIGINT ({used:.2f} s of CPU in 2 s)")

                # The held answer comes; the quit takes effect then at the latest, without a box.
                with open(release, "w"):
                    pass
                self.assertIsNone(run.first_box_or_exit(), "SIGINT must end the program without a box")
                run.wait_for_exit()
                self.assertEqual(run.opener_calls(), [])
                self.assertEqual(run.stdout, "")

                if not hold:
                    self.assertEqual(server.requests(), [])
                    self.assertEqual(tree_of(run.downloads), [])
                    continue

                # Nothing half-written stays as if whole: the next run keeps the verified parts and
                # fetches exactly the others.
                self.assertTrue(part_is_whole(run, product, 0))
                missing = [f"/part{i}" for i in range(len(SIZES)) if not part_is_whole(run, product, i)]
                self.assertNotIn("Setup.dmg", os.listdir(run.downloads))
                product.serve()
                earlier = len(server.requests())
                run.start_over()
                run.answer("Select download location", "Return")
                run.wait_for_exit_without_box()
                self.assertEqual(server.paths()[earlier:], ["/manifest.json"] + missing)
                with open(os.path.join(run.downloads, "Setup.dmg"), "rb") as f:
                    self.assertEqual(f.read(), product.joined())
