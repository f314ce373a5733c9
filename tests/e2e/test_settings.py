"""Start-up of the real program: unusable settings files, the main window, the single instance."""

import json
import time

from harness import (DEADLINE, DESKTOP_PROBE_LEFTOVERS, DownloaderTestCase, make_settings, own_lock_folder_is_possible,
                     single_instance_lock_is_free, start_server, tree_of, unique_product_name, unused_port, wait_until,
                     window_name, window_size, windows_of)

SETTINGS_ALERT = "Oops! Something went wrong!"


def settings_bytes(**changes):
    settings = make_settings(unique_product_name("Settings"), f"http://127.0.0.1:{unused_port()}/manifest.json")
    settings.update(changes)
    return json.dumps(settings).encode()


class SettingsTestCase(DownloaderTestCase):

    def lock_folder_for(self, application_name):
        """A name that runs in other checkouts may use too: a lock folder of the run's own where that
        is possible (the answer for run_program's own_lock_folder), else a wait for the shared lock."""
        if own_lock_folder_is_possible():
            return True
        self.assertTrue(wait_until(lambda: single_instance_lock_is_free(application_name)),
                        f"another program named {application_name!r} holds the single-instance lock")
        return False


class UnusableSettingsTests(SettingsTestCase):
    """Every unusable settings file: one alert, no window, nothing written, status 0."""

    CASES = [
        ("no settings file", None),
        ("empty file", b""),
        ("JSON cut short", settings_bytes()[:40]),
        ("top-level array", b"[" + settings_bytes() + b"]"),
        ("arbitrary bytes", bytes(range(256)) * 16 + b"\x00\xff\xfe"),
        ("100000 levels of nesting", b"[" * 100000 + b"]" * 100000),
        ("product name climbing out of the folder", settings_bytes(productName="../x")),
        ("product name that is the folder itself", settings_bytes(productName=".")),
        ("download given as text", settings_bytes(download="http://127.0.0.1/manifest.json")),
        ("required key in other capitals", settings_bytes().replace(b'"supportEmail"', b'"SupportEmail"')),
        ("file over 1 MiB", settings_bytes()[:-1] + b', "padding": "' + b"x" * (1024 * 1024) + b'"}'),
        ("nesting hidden behind a single-quoted quote",
         settings_bytes()[:-1] + b""", "x": ['"', """ + b"[" * 200000 + b"]" * 200000 + b"]}"),
        ("closing brackets in a single-quoted text",
         settings_bytes()[:-1] + b""", "q": '""" + b"]" * 200000 + b"""', "x": """ + b"[" * 200000 + b"]" * 200000 + b"}"),
        ("product name that is an object", settings_bytes(productName={})),
        ("support address that is an array", settings_bytes(supportEmail=["support@nadrel.example"])),
    ]

    def test_each_unusable_file_shows_the_alert_and_ends_with_status_0(self):
        for name, content in self.CASES:
            with self.subTest(name):
                # Unusable settings leave the application name " Downloader", whatever the file says.
                run = self.run_program(content, own_lock_folder=self.lock_folder_for(" Downloader"))

                run.wait_for_window(SETTINGS_ALERT)
                self.assertEqual(run.window_names(), [SETTINGS_ALERT], "the alert must be the only window")

                run.answer(SETTINGS_ALERT, "Return")
                run.wait_for_exit()

                self.assertEqual(tree_of(run.home, ignore=DESKTOP_PROBE_LEFTOVERS), ["Downloads/"])
                self.assertEqual(tree_of(run.tmpdir), [])
                self.assertEqual(run.stdout, "")
                self.assertEqual(run.opener_calls(), [])


class StartTests(DownloaderTestCase):

    def test_good_settings_show_the_window_and_ask_before_anything_is_fetched(self):
        server = start_server(self, routes={"/manifest.json": {"body": "{}"}})
        product = unique_product_name("Window")
        run = self.run_program(make_settings(product, server.base_url + "/manifest.json"))

        window = run.wait_for_window(product + " Downloader")
        self.assertEqual(window_size(window), (560, 104))
        run.wait_for_window("Select download location")

        self.assertEqual(server.requests(), [])
        self.assertEqual(tree_of(run.tmpdir), [])
        self.assertEqual(tree_of(run.downloads), [])

    def test_a_second_start_exits_at_once_without_a_window_and_leaves_the_first_undisturbed(self):
        product = unique_product_name("Single")
        run = self.run_program(make_settings(product, f"http://127.0.0.1:{unused_port()}/manifest.json"))
        run.wait_for_window("Select download location")

        second = run.start_again()
        windows_seen = []
        deadline = time.monotonic() + DEADLINE
        while second.poll() is None and not windows_seen and time.monotonic() < deadline:
            windows_seen = [window_name(w) for w in windows_of(second.pid)]
            time.sleep(0.02)

        self.assertEqual(windows_seen, [], "the second start showed windows of its own")
        self.assertIsNotNone(second.poll(), "the second start is still running")
        self.assertEqual(second.returncode, 0)
        self.assertEqual(second.communicate(timeout=DEADLINE), (b"", b""))

        # The first goes on as if nothing happened: its question is still open and answers.
        self.assertEqual(len(run.windows(product + " Downloader")), 1)
        run.answer("Select download location", "Return")

        # Nothing listens at the manifest's address.
        run.answer("Connection Error", "Return")
        run.wait_for_exit()
        self.assertEqual(tree_of(run.downloads), [])
        self.assertEqual(run.stdout, "")
        self.assertEqual(run.opener_calls(), [])


class SettingsTextsOfOtherTypesTests(SettingsTestCase):
    """Numbers and booleans in the required texts are read as JUCE writes them, where they are shown."""

    def test_a_product_name_that_is_a_number_or_true_names_the_window(self):
        for value, title in [("4711", "4711 Downloader"), ("-1.5", "-1.5 Downloader"), ("true", "1 Downloader")]:
            with self.subTest(productName=value):
                settings = settings_bytes(productName="placeholder").replace(b'"placeholder"', value.encode())
                run = self.run_program(settings, own_lock_folder=self.lock_folder_for(title))

                run.wait_for_window(title)
                run.answer("Select download location", "Return")
                run.answer("Connection Error", "Return")        # nothing listens at the manifest's address
                run.wait_for_exit()

                self.assertEqual(tree_of(run.downloads), [])
                self.assertEqual(run.opener_calls(), [])

    def test_a_company_that_is_a_number_and_a_support_address_that_is_true_are_named_in_the_notice(self):
        server = start_server(self, routes={"/manifest.json": {"body": json.dumps({"version": "1"})}})
        run = self.run_program(make_settings(unique_product_name("Texts"), server.base_url + "/manifest.json",
                                             companyName=4711, supportEmail=True))

        run.answer("Select download location", "Return")
        run.answer("JSON Error", "Return")
        run.wait_for_exit()

        self.assertEqual(run.stdout, "JSON response invalid. Please try again or contact 4711 support for help: 1")
