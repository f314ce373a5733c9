"""Runs the real built downloader in a bundle of its own, in a world of its own, and watches it.

Each run gets a temporary bundle (the built executable hard-linked, with the settings it is given),
a temporary HOME and TMPDIR, and a PATH that holds only stand-ins: an `xdg-open` that records its
arguments and runs nothing, and, when the case wants one, a `zenity` that "chooses" a folder.
Boxes are answered with real key presses sent to the box's own window, found by its title and the
program's pid; test classes on one display take turns, so no key reaches another run's box.
"""

import atexit
import ctypes
import fcntl
import hashlib
import json
import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "server"))

from server_control import DEADLINE, TestServer  # noqa: E402,F401  (the path is set just above)

EXECUTABLE = os.environ.get("DOWNLOADER_EXECUTABLE", "")

COMPANY = "Nadrel"
SUPPORT_EMAIL = "support@nadrel.example"
SUPPORT = COMPANY + " support for help: " + SUPPORT_EMAIL

_counter = 0

# Processes the program leaves behind (the opener, started detached just before it quits) become
# children of this process when the program ends, instead of going to init: so one that has not
# even finished starting can still be told apart and waited for.
PR_SET_CHILD_SUBREAPER = 36
ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


_unique_names = set()


def unique_product_name(label):
    """A product name no other run uses, so JUCE's single-instance lock never joins two runs."""
    global _counter
    _counter += 1
    name = f"E2E {label} {os.getpid()}-{_counter}-{os.urandom(3).hex()}"
    _unique_names.add(name)
    return name


def make_settings(product_name, url, extension=".dmg", **extra):
    settings = {
        "companyName": COMPANY,
        "productName": product_name,
        "supportEmail": SUPPORT_EMAIL,
        "download": {"url": url, "macInstallerExtension": extension},
    }
    settings.update(extra)
    return settings


# Bound and never listening, kept for the whole run: connections are refused, and no other
# server started meanwhile (by this suite or another at the same time) can be given the port.
_refusing_sockets = []


def unused_port():
    """A port on 127.0.0.1 that nothing listens on (a connection to it is refused)."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    _refusing_sockets.append(s)
    return s.getsockname()[1]


def wait_until(condition, timeout=DEADLINE, interval=0.05):
    """The condition's value once it is true, or its last value when the time is up."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            return value
        time.sleep(interval)


# JUCE asks `dconf read` for the desktop's scale factor when it opens the display, and the dconf
# client keeps its cache in HOME: the framework's doing, not the program's.
DESKTOP_PROBE_LEFTOVERS = {".cache/", ".cache/dconf/", ".cache/dconf/user"}


def tree_of(folder, ignore=()):
    """Every path below a folder, relative, folders marked with a trailing slash."""
    entries = []
    for root, dirs, files in os.walk(folder):
        relative = os.path.relpath(root, folder)
        entries += [os.path.normpath(os.path.join(relative, d)) + "/" for d in dirs]
        entries += [os.path.normpath(os.path.join(relative, f)) for f in files]
    return sorted(e for e in entries if e not in ignore)


#==============================================================================
class _Display:
    """The X display to use: CTest's xvfb-run one, or an Xvfb of our own when there is none.

    Our own is left to reset when its last client leaves: a box that ends the program can take its
    window away between a key's press and its release, and only the reset lets go of such a key
    before it repeats into the next run's boxes."""

    process = None

    @classmethod
    def environment(cls):
        if os.environ.get("DISPLAY"):
            return {k: os.environ[k] for k in ("DISPLAY", "XAUTHORITY") if k in os.environ}
        if cls.process is None:
            read_end, write_end = os.pipe()
            cls.process = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp",
                                            "-screen", "0", "1280x1024x24"],
                                           pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL)
            os.close(write_end)
            with os.fdopen(read_end) as f:
                cls.number = f.readline().strip()
            atexit.register(cls.stop)
        return {"DISPLAY": ":" + cls.number}

    @classmethod
    def stop(cls):
        if cls.process is not None and cls.process.poll() is None:
            cls.process.terminate()
            cls.process.wait(timeout=DEADLINE)


def _hold_display():
    """Takes the display for this test class alone; returns the open lock file (closing frees it).

    X servers hand a finished client's window ids to the next client, and all runs number their
    windows alike, so a key meant for one run's box could reach another run's box on a shared
    display (ctest -j). Runs on one display therefore take turns; other displays are not held up."""
    display = os.environ.get("DISPLAY", "")
    if not display:
        return open(os.devnull)          # an Xvfb of this process's own is shared with nobody
    name = re.sub(r"[^A-Za-z0-9]", "_", display)
    lock = open(os.path.join("/tmp", f"nadrel-e2e-display-{name}.lock"), "a")
    fcntl.flock(lock, fcntl.LOCK_EX)
    return lock


def xdotool(*args, check=True):
    result = subprocess.run(["xdotool", *args], env={**os.environ, **_Display.environment()},
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=DEADLINE)
    if check and result.returncode != 0:
        raise RuntimeError(f"xdotool {' '.join(args)} failed: {result.stderr.strip()}")
    return result


def _ere_escape(text):
    return re.sub(r"([.\[\]{}()\\*+?^$|])", r"\\\1", text)


def window_name(window):
    """The window's title, or None when the window has gone meanwhile."""
    result = xdotool("getwindowname", window, check=False)
    return result.stdout.rstrip("\n") if result.returncode == 0 else None


def windows_of(pid, title=None):
    """Visible windows of a process (by the pid JUCE puts on them), optionally of exactly one title."""
    pattern = "^" + _ere_escape(title) + "$" if title is not None else "."
    result = xdotool("search", "--all", "--onlyvisible", "--pid", str(pid), "--name", pattern, check=False)
    found = result.stdout.split()
    if title is None:
        return found
    # xdotool matches without regard to case; the two location questions differ only in capitals.
    return [w for w in found if window_name(w) == title]


def window_size(window):
    """(width, height) of a window."""
    shape = xdotool("getwindowgeometry", "--shell", window).stdout
    values = dict(line.split("=", 1) for line in shape.split() if "=" in line)
    return int(values["WIDTH"]), int(values["HEIGHT"])


#==============================================================================
class DownloaderRun:
    """One start of the program in its own temporary bundle, HOME and TMPDIR.

    settings: a dict written as JSON, bytes written as they are, or None for no settings file.
    """

    def __init__(self, test, settings, downloads=True, chooser_result=None, extra_env=None, own_lock_folder=False):
        self.test = test
        self.own_lock_folder = own_lock_folder
        self.root = tempfile.mkdtemp(prefix="nadrel-e2e-")
        test.addCleanup(self._remove_root)

        contents = os.path.join(self.root, "X.app", "Contents")
        os.makedirs(os.path.join(contents, "Linux"))
        os.makedirs(os.path.join(contents, "Resources"))
        self.executable = os.path.join(contents, "Linux", "NadrelDownloader")
        try:
            os.link(EXECUTABLE, self.executable)
        except OSError:
            shutil.copy2(EXECUTABLE, self.executable)

        self.settings_path = os.path.join(contents, "Resources", "settings.json")
        if isinstance(settings, dict):
            with open(self.settings_path, "w", encoding="utf-8") as f:
                json.dump(settings, f)
        elif settings is not None:
            with open(self.settings_path, "wb") as f:
                f.write(settings)
        self.product_name = settings.get("productName") if isinstance(settings, dict) else None

        self.home = os.path.join(self.root, "home")
        self.downloads = os.path.join(self.home, "Downloads")
        os.makedirs(self.downloads if downloads else self.home)
        self.tmpdir = os.path.join(self.root, "tmp")
        os.makedirs(self.tmpdir)

        self.bin = os.path.join(self.root, "bin")
        os.makedirs(self.bin)
        self.opener_folder = os.path.join(self.root, "opener")
        os.makedirs(self.opener_folder)
        self._write_opener()
        # A command smuggled into a name through a shell would really run and leave its mark.
        os.symlink(shutil.which("touch"), os.path.join(self.bin, "touch"))
        self.chooser_log = None
        if chooser_result is not None:
            self._write_chooser(chooser_result)

        self.env = {"HOME": self.home, "TMPDIR": self.tmpdir, "PATH": self.bin, "LANG": "C.UTF-8"}
        self.env.update(_Display.environment())
        self.env.update(extra_env or {})

        self.process = None
        self.stdout_path = os.path.join(self.root, "stdout")
        self.stderr_path = os.path.join(self.root, "stderr")

    #==========================================================================
    def _write_opener(self):
        # Only shell built-ins: the stand-in records what it was asked to open and opens nothing.
        # The call is counted last, so a counted call has its arguments written.
        script = ("#!/bin/sh\n"
                  f"for a in \"$@\"; do printf '%s\\n' \"$a\" >> {shlex.quote(self.opener_folder)}/args; done\n"
                  f"printf '%s\\n' \"$#\" >> {shlex.quote(self.opener_folder)}/calls\n")
        self.opener = os.path.join(self.bin, "xdg-open")
        self._write_script(self.opener, script)

    def _write_chooser(self, folder):
        # JUCE asks `which zenity` before it runs it, so `which` must be on the PATH too.
        os.symlink(shutil.which("which"), os.path.join(self.bin, "which"))
        self.chooser_log = os.path.join(self.root, "chooser-args")
        script = ("#!/bin/sh\n"
                  f"for a in \"$@\"; do printf '%s\\n' \"$a\" >> {shlex.quote(self.chooser_log)}; done\n"
                  f"printf '%s\\n' {shlex.quote(folder)}\n")
        self._write_script(os.path.join(self.bin, "zenity"), script)

    @staticmethod
    def _write_script(path, text):
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        os.chmod(path, 0o755)

    def _remove_root(self):
        self.kill()
        shutil.rmtree(self.root, ignore_errors=True)
        # JUCE never removes its lock file; one under a name made for this test alone is ours to remove.
        if self.product_name in _unique_names:
            try:
                os.remove(single_instance_lock_path(self.product_name + " Downloader"))
            except FileNotFoundError:
                pass

    #==========================================================================
    def start(self):
        # A process group of its own, so that kill() ends it with all it started, but not a session
        # of its own: on a busy machine the first process of a new session has been seen to wait
        # over a minute for a CPU.
        command = with_own_lock_folder([self.executable]) if self.own_lock_folder else [self.executable]
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.process = subprocess.Popen(command, env=self.env, cwd=self.root,
                                            stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                            process_group=0)
        self.test.addCleanup(self.kill)
        return self

    def start_over(self):
        """Starts the same bundle again in the same world, as the user would after the last run ended."""
        self.test.assertIsNotNone(self.process.poll(), "the earlier run is still going")
        shutil.rmtree(self.opener_folder)
        os.makedirs(self.opener_folder)
        return self.start()

    def kill(self):
        if self.process is not None and self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.process.wait(timeout=DEADLINE)

    @property
    def stdout(self):
        with open(self.stdout_path, "rb") as f:
            return f.read().decode("utf-8", errors="replace")

    @property
    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", errors="replace")

    def describe(self):
        code = self.process.poll() if self.process else None
        return f"exit status {code}; stdout {self.stdout!r}; stderr {self.stderr[-2000:]!r}"

    #==========================================================================
    def windows(self, title=None):
        """Visible windows of this process, optionally only those of exactly this title."""
        return windows_of(self.process.pid, title)

    def window_names(self):
        return [name for name in map(window_name, self.windows()) if name is not None]

    def wait_for_window(self, title, timeout=DEADLINE):
        """The id of this process's visible window of that title; fails the test when none comes."""
        deadline = time.monotonic() + timeout
        while True:
            found = self.windows(title)
            if found:
                return found[0]
            if self.process.poll() is not None:
                self.test.fail(f"the program ended before a window {title!r} appeared: {self.describe()}")
            if time.monotonic() > deadline:
                self.test.fail(f"no window {title!r} within {timeout} s; windows: {self.window_names()}; "
                               f"{self.describe()}")
            time.sleep(0.05)

    def answer(self, title, key):
        """Waits for the box of that title, presses a key in it (Return for the first button, Escape
        for the second of two) and waits until the box is gone."""
        window = self.wait_for_window(title)
        deadline = time.monotonic() + DEADLINE
        pause = 1.0
        while self._shows(window):
            if time.monotonic() > deadline:
                self.test.fail(f"{key} did not close {title!r} within {DEADLINE} s; {self.describe()}")
            # A box that ends the program can take its window away before the key's release is sent,
            # so a failed send only counts through the box still being there.
            xdotool("key", "--window", window, key, check=False)
            # Under load JUCE sometimes misses a key that arrives as the box is mapped: a box still
            # there after a while is pressed again, after a longer while each time.
            wait_until(lambda: not self._shows(window), max(0.0, min(pause, deadline - time.monotonic())))
            pause *= 2
        return window

    def _shows(self, window):
        """True while the window is mapped and still this process's (window ids are reused)."""
        if self.process.poll() is not None:
            return False
        info = subprocess.run(["xwininfo", "-id", window], env={**os.environ, **_Display.environment()},
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        if info.returncode != 0 or "IsViewable" not in info.stdout:
            return False
        owner = xdotool("getwindowpid", window, check=False).stdout.strip()
        return owner == str(self.process.pid)

    def first_box_or_exit(self, timeout=DEADLINE):
        """The title of the first box (any window but the main one) to show up, or None when the
        program ends first."""
        main_window = self.product_name + " Downloader"
        deadline = time.monotonic() + timeout
        while self.process.poll() is None and time.monotonic() < deadline:
            boxes = [name for name in self.window_names() if name != main_window]
            if boxes and self.process.poll() is None:
                return boxes[0]
            time.sleep(0.1)
        return None

    def wait_for_exit_without_box(self, timeout=DEADLINE):
        """Waits for a run that must end on its own: any box that shows up fails the test at once."""
        box = self.first_box_or_exit(timeout)
        if box is not None:
            self.test.fail(f"unexpected box {box!r}; {self.describe()}")
        if self.process.poll() is None:
            self.kill()
            self.test.fail(f"the program did not end within {timeout} s; {self.describe()}")
        return self.wait_for_exit()

    def start_again(self):
        """A second start of the same bundle in the same world; its output is kept in memory."""
        second = subprocess.Popen([self.executable], env=self.env, cwd=self.root, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, process_group=0)

        def stop():
            if second.poll() is None:
                os.killpg(second.pid, signal.SIGKILL)
            second.communicate(timeout=DEADLINE)

        self.test.addCleanup(stop)
        return second

    def wait_for_exit(self, timeout=DEADLINE):
        """Waits for the end of the process and checks that its status is 0."""
        try:
            code = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            names = self.window_names()
            self.kill()
            self.test.fail(f"the program did not end within {timeout} s; windows: {names}; {self.describe()}")
        self.test.assertEqual(code, 0, self.describe())
        self._wait_for_openers()
        return code

    #==========================================================================
    def _opener_processes(self):
        """Openers still running: processes running the stand-in, and children of this process that
        are still starting (an empty command line, not yet finished) and may be one."""
        running = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat", "rb") as f:
                    fields = f.read().rsplit(b")", 1)[1].split()
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    command_line = f.read()
            except (OSError, IndexError):
                continue
            state, parent = fields[0], int(fields[1])
            if state == b"Z":
                continue
            if self.opener.encode() in command_line or (parent == os.getpid() and not command_line):
                running.append(entry)
        return running

    def _wait_for_openers(self):
        # The opener is started detached just before the program quits: once the program has
        # ended, every opener it started is finished or visible here.
        if not wait_until(lambda: not self._opener_processes()):
            self.test.fail(f"the opener stand-in was still running after {DEADLINE} s")

    def opener_calls(self):
        """What the xdg-open stand-in was asked, one list of arguments per call."""
        calls_path = os.path.join(self.opener_folder, "calls")
        if not os.path.exists(calls_path):
            return []
        with open(calls_path, encoding="utf-8", errors="surrogateescape") as f:
            counts = [int(line) for line in f.read().split("\n") if line]
        with open(os.path.join(self.opener_folder, "args"), encoding="utf-8", errors="surrogateescape") as f:
            lines = f.read().split("\n")
        calls, at = [], 0
        for count in counts:
            calls.append(lines[at:at + count])
            at += count
        return calls

    def chooser_arguments(self):
        if self.chooser_log is None or not os.path.exists(self.chooser_log):
            return []
        with open(self.chooser_log, encoding="utf-8") as f:
            return f.read().splitlines()

    #==========================================================================
    def working_folder(self, download_folder=None):
        return os.path.join(download_folder or self.downloads, self.product_name)

    def manifest_file(self):
        return os.path.join(self.tmpdir, self.product_name + "Downloader.json")


#==============================================================================
def fixed_bytes(size, seed):
    """Deterministic bytes that differ from part to part."""
    block = bytes((i * 131 + seed * 29 + (i >> 8)) & 0xFF for i in range(4096))
    return (block * (size // len(block) + 1))[:size]


class Product:
    """Parts of an installer served by a test server, with the manifest that lists them."""

    def __init__(self, test, server, sizes, names=None, base_name="Setup.dmg"):
        self.server = server
        self.folder = temporary_folder(test, "nadrel-e2e-parts-")
        self.names = names or [f"{base_name}.{i:03d}" for i in range(len(sizes))]
        self.contents = [fixed_bytes(size, seed=i + 1) for i, size in enumerate(sizes)]
        self.files = []
        self.entries = []
        for i, data in enumerate(self.contents):
            path = os.path.join(self.folder, f"part{i}")
            with open(path, "wb") as f:
                f.write(data)
            self.files.append(path)
            self.entries.append({"url": f"{server.base_url}/part{i}",
                                 "filename": self.names[i],
                                 "filesize": len(data),
                                 "checksum_sha256": hashlib.sha256(data).hexdigest()})

    def manifest(self):
        return {"sku": "e2e", "buildno": "1", "version": "1.0", "files": self.entries}

    def joined(self):
        return b"".join(self.contents)

    def part_route(self, i, **response):
        return {"body_file": self.files[i], **response}

    def routes(self, manifest_path="/manifest.json", **overrides):
        """The manifest route and one route per part; overrides replace a part's route by its path."""
        routes = {manifest_path: {"body": json.dumps(self.manifest())}}
        for i in range(len(self.files)):
            routes[f"/part{i}"] = self.part_route(i)
        routes.update(overrides)
        return routes

    def serve(self, **overrides):
        self.server.set_routes(self.routes(**overrides))

    def manifest_url(self):
        return self.server.base_url + "/manifest.json"


def temporary_folder(test, prefix="nadrel-e2e-"):
    folder = tempfile.mkdtemp(prefix=prefix)
    test.addCleanup(shutil.rmtree, folder, True)
    return folder


def mount_tmpfs(test, folder, size):
    """Mounts a small tmpfs on an existing folder until the test ends; skips the test where mounting
    is not allowed (it needs root and a kernel that lets this container mount)."""
    result = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", folder],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        test.skipTest(f"cannot mount a tmpfs here: {result.stdout.strip()}")

    def unmount():
        if subprocess.run(["umount", folder], stderr=subprocess.DEVNULL).returncode != 0:
            subprocess.run(["umount", "-l", folder], stderr=subprocess.DEVNULL)

    test.addCleanup(unmount)


def start_server(test, **options):
    server = TestServer(folder=temporary_folder(test, "nadrel-e2e-server-"), **options)
    test.addCleanup(server.stop)
    return server


class DownloaderTestCase(unittest.TestCase):
    """Base of every end-to-end case: refuses to run without the built program."""

    @classmethod
    def setUpClass(cls):
        if not EXECUTABLE or not os.access(EXECUTABLE, os.X_OK):
            raise unittest.SkipTest("DOWNLOADER_EXECUTABLE does not name the built program")
        cls.addClassCleanup(_hold_display().close)

    def run_program(self, settings, **options):
        return DownloaderRun(self, settings, **options).start()

    def assert_no_file_named(self, name, *folders):
        for folder in folders:
            for root, dirs, files in os.walk(folder):
                self.assertNotIn(name, files + dirs, f"{name} appeared in {root}")


#==============================================================================
# JUCE's single-instance lock lives in /var/tmp under the application's name. A program whose
# settings are unusable is always named " Downloader", so runs of other checkouts on the same
# machine would share that lock; an empty /var/tmp of the program's own keeps them apart. The
# exec keeps the pid, so the harness still watches (and finds windows by) the program's own.
MOUNT_OWN_LOCK_FOLDER_THEN_EXEC = '"$1" -t tmpfs -o size=1m,mode=1777 tmpfs /var/tmp || exit 125; shift; exec "$@"'


def with_own_lock_folder(command):
    return [shutil.which("unshare") or "unshare", "--mount", "--propagation", "private",
            "/bin/sh", "-c", MOUNT_OWN_LOCK_FOLDER_THEN_EXEC, "sh", shutil.which("mount") or "mount", *command]


def own_lock_folder_is_possible():
    """Mount namespaces need root and a kernel that allows them."""
    probe = subprocess.run(with_own_lock_folder(["true"]), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return probe.returncode == 0


def single_instance_lock_path(application_name):
    return os.path.join("/var/tmp" if os.path.isdir("/var/tmp") else "/tmp", "juceAppLock_" + application_name)


def single_instance_lock_is_free(application_name):
    """True when no running program holds JUCE's single-instance lock of that application name."""
    path = single_instance_lock_path(application_name)
    if not os.path.exists(path):
        return True
    try:
        with open(path, "a") as f:
            try:
                fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError:
                return False
            fcntl.lockf(f, fcntl.LOCK_UN)
            return True
    except OSError:
        return True
