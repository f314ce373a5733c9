"""Starts and stops test_server.py from Python: for the end-to-end tests, the benchmark and the demo."""

import json
import os
import subprocess
import sys
import tempfile
import time

SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "test_server.py")


def _deadline():
    try:
        seconds = float(os.environ.get("DOWNLOADER_TEST_DEADLINE", ""))
    except ValueError:
        return 300.0
    return seconds if seconds > 0 else 300.0


# The longest any wait of the tests may take before it gives up, in seconds: DOWNLOADER_TEST_DEADLINE
# (300 when unset). Generous on purpose: a wait returns as soon as its condition holds, and on a busy
# machine a newly started process has been seen to wait over a minute for a CPU.
DEADLINE = _deadline()


class TestServer:
    """A running test server with its own scenario and request log, in a folder of its own."""

    def __init__(self, routes=None, rate=0, tls_cert=None, tls_key=None, folder=None):
        self.folder = folder or tempfile.mkdtemp(prefix="test-server-")
        self.scenario_path = os.path.join(self.folder, "scenario.json")
        self.log_path = os.path.join(self.folder, "requests.log")
        self._scenario_mtime_ns = 0
        self.set_routes(routes or {})
        port_file = os.path.join(self.folder, "port")
        command = [sys.executable, SERVER, "--scenario", self.scenario_path, "--log", self.log_path,
                   "--port-file", port_file]
        if rate:
            command += ["--rate", str(rate)]
        if tls_cert:
            command += ["--tls-cert", tls_cert, "--tls-key", tls_key]
        self.process = subprocess.Popen(command, stdout=subprocess.DEVNULL)
        deadline = time.monotonic() + DEADLINE
        while not os.path.exists(port_file):
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("test server did not start")
            time.sleep(0.02)
        with open(port_file) as f:
            self.port = int(f.read())
        self.base_url = f"{'https' if tls_cert else 'http'}://127.0.0.1:{self.port}"

    def set_routes(self, routes):
        """Replaces the scenario; the server reads it again at its next request."""
        temporary = self.scenario_path + ".tmp"
        with open(temporary, "w", encoding="utf-8") as f:
            json.dump({"routes": routes}, f)
        os.replace(temporary, self.scenario_path)
        # The server notices a change by its modification time, whose clock is coarse: two writes
        # within one tick would look alike, so each one is given a later time than the one before.
        mtime = os.stat(self.scenario_path).st_mtime_ns
        if mtime <= self._scenario_mtime_ns:
            mtime = self._scenario_mtime_ns + 1_000_000
            os.utime(self.scenario_path, ns=(time.time_ns(), mtime))
        self._scenario_mtime_ns = mtime

    def requests(self):
        """Every request so far, as dicts with method, path and query."""
        if not os.path.exists(self.log_path):
            return []
        with open(self.log_path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def paths(self):
        return [r["path"] for r in self.requests()]

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
