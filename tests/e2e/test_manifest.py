"""The location questions and the manifest, end to end: what is asked of the server, what the user
is told (the notice's message also goes to standard output), and what is opened."""

import hashlib
import json
import os
import urllib.parse

from harness import (SUPPORT, COMPANY, DownloaderTestCase, make_settings, start_server, temporary_folder, tree_of,
                     unique_product_name)

def part_entry(filename, content, url="http://127.0.0.1:9/part", **changes):
    """A "files" entry with the size and SHA-256 of the given bytes."""
    entry = {"url": url, "filename": filename, "filesize": len(content),
             "checksum_sha256": hashlib.sha256(content).hexdigest()}
    entry.update(changes)
    return entry


OUTDATED_MESSAGE = ("The current downloader is outdated. Please download a new downloader from the "
                    + COMPANY + " website")


class OutdatedDownloaderTests(DownloaderTestCase):

    def run_outdated(self, page, key):
        server = start_server(self)
        page = page.format(base=server.base_url)
        server.set_routes({"/api/manifest": {"body": json.dumps({"code": "web_installer_outdated",
                                                                 "web_installer_url": page})}})
        product = unique_product_name("Outdated")
        run = self.run_program(make_settings(product, server.base_url + "/api/manifest?channel=stable&os=linux"))

        run.answer("Select download location", "Return")
        run.answer("Downloader Outdated", key)
        run.wait_for_exit()
        return server, run

    def test_cancel_opens_the_new_downloader_page_and_the_notice_goes_to_stdout(self):
        server, run = self.run_outdated("{base}/new?from=1.0.0", "Escape")

        self.assertEqual(run.stdout, OUTDATED_MESSAGE)
        self.assertEqual(run.opener_calls(), [[server.base_url + "/new?from=1.0.0"]])

        # One request, the address's own parameters first, then the downloader's version.
        requests = server.requests()
        self.assertEqual([r["path"] for r in requests], ["/api/manifest"])
        self.assertEqual(urllib.parse.parse_qsl(requests[0]["query"]),
                         [("channel", "stable"), ("os", "linux"), ("web_installer_version", "1")])

        # The answer is kept in the temporary folder; nothing is made in the download folder.
        with open(run.manifest_file(), encoding="utf-8") as f:
            self.assertEqual(json.load(f)["code"], "web_installer_outdated")
        self.assertEqual(tree_of(run.downloads), [])

    def test_which_pages_the_notice_opens(self):
        cases = [
            # (page from the server, key, what the opener must receive)
            ("{base}/new", "Return", []),                                      # "OK" only quits
            ("HTTPS://127.0.0.1:9/New", "Escape", [["HTTPS://127.0.0.1:9/New"]]),
            ("file:///etc/passwd", "Escape", []),                              # not a web page
            ("$(touch HACKED)", "Escape", []),
            ("", "Escape", []),
        ]
        for page, key, expected in cases:
            with self.subTest(page=page, key=key):
                _, run = self.run_outdated(page, key)
                self.assertEqual(run.stdout, OUTDATED_MESSAGE)
                self.assertEqual(run.opener_calls(), expected)
                self.assert_no_file_named("HACKED", run.root)


class ManifestFailureTests(DownloaderTestCase):
    """Each manifest answer the program cannot use: one box with the right title, status 0, and for a
    notice exactly its message on standard output."""

    def test_each_unusable_answer_is_told_once(self):
        invalid = "JSON response invalid. Please try again or contact " + SUPPORT
        local_bytes = b"a local file, never part of an installer"
        local_file = os.path.join(temporary_folder(self), "local.bin")
        with open(local_file, "wb") as f:
            f.write(local_bytes)
        cases = [
            # (name, route of the manifest, box title, stdout)
            ("not JSON", {"body": "<html>hello</html>"},
             "JSON Error", "JSON file invalid Error Code: 200. Please try again or contact " + SUPPORT),
            ("error page", {"status": 404, "body": "<html>not here</html>"},
             "Server Error", "Server responded with error code: 404"),
            ("100000 levels of nesting", {"body": "[" * 100000 + "]" * 100000},
             "JSON Error", "JSON file invalid Error Code: 200. Please try again or contact " + SUPPORT),
            ("unknown code", {"body": json.dumps({"code": "Web_Installer_Outdated"})},
             "Server Error", "Server responded with an unknown status. Please try again or contact " + SUPPORT),
            ("no files", {"body": json.dumps({"version": "1"})}, "JSON Error", invalid),
            ("file name climbing out", {"body": json.dumps({"files": [
                {"url": "{base}/a", "filename": "../escaped.dmg", "filesize": 1}]})}, "JSON Error", invalid),
            ("connection lost", {"body": json.dumps({"files": []}) + " " * 5000, "cut_after": 10},
             "Connection Error", ""),
            # Hostile manifests: none may crash the program, hang it, or let it hand over a wrong installer.
            ("nesting hidden behind a single-quoted quote",
             {"body": "{\"files\": [], \"x\": ['\"', " + "[" * 200000 + "]" * 200000 + "]}"},
             "JSON Error", "JSON file invalid Error Code: 200. Please try again or contact " + SUPPORT),
            ("closing brackets in a single-quoted text",
             {"body": "{\"q\":'" + "]" * 200000 + "',\"x\":" + "[" * 200000 + "]" * 200000 + "}"},
             "JSON Error", "JSON file invalid Error Code: 200. Please try again or contact " + SUPPORT),
            ("a minus at the very end", {"body": '{"files": [], "a":-'},
             "JSON Error", "JSON file invalid Error Code: 200. Please try again or contact " + SUPPORT),
            ("a size past any double", {"body": '{"files": [{"url": "http://127.0.0.1:9/a", "filename": "Setup.dmg.000", '
                                                '"filesize": 1e400}]}'}, "JSON Error", invalid),
            ("a size of -1", {"body": json.dumps({"files": [part_entry("Setup.dmg.000", b"", filesize=-1)]})}, "JSON Error", invalid),
            ("a size in a text whose exponent wraps to 10",
             {"body": json.dumps({"files": [part_entry("Setup.dmg.000", b"", filesize="1e4294967297")]})}, "JSON Error", invalid),
            ("a size of 2^53 + 1, which a double rounds to 2^53",
             {"body": json.dumps({"files": [part_entry("Setup.dmg.000", b"", filesize=2 ** 53 + 1)]})}, "JSON Error", invalid),
            ("two parts of one name", {"body": json.dumps({"files": [part_entry("Setup.dmg.000", b"first"),
                                                                     part_entry("Setup.dmg.000", b"second")]})},
             "JSON Error", invalid),
            ("an installer named like the product",
             {"body": json.dumps({"files": [part_entry("{product}", b"part")]})}, "JSON Error", invalid),
            ("a part from a local file", {"body": json.dumps({"files": [part_entry("Setup.dmg.000", local_bytes,
                                                                                   url="file://" + local_file)]})},
             "URL Error ", ""),
        ]
        server = start_server(self)
        for name, route, title, message in cases:
            with self.subTest(name):
                product = unique_product_name("Manifest")
                route = dict(route, body=route["body"].replace("{product}", product))
                server.set_routes({"/manifest.json": route})
                run = self.run_program(make_settings(product, server.base_url + "/manifest.json"))

                run.answer("Select download location", "Return")
                run.answer(title, "Return")
                run.wait_for_exit()

                self.assertEqual(run.stdout, message)
                self.assertEqual(run.opener_calls(), [])
                # Nothing is ever written beside the working folder, whatever the manifest names.
                self.assertIn(tree_of(run.downloads), ([], [product + "/"]))


class LocationQuestionTests(DownloaderTestCase):

    def test_a_cancelled_chooser_then_quit_fetches_nothing(self):
        server = start_server(self, routes={"/manifest.json": {"body": "{}"}})
        product = unique_product_name("Quit")
        run = self.run_program(make_settings(product, server.base_url + "/manifest.json"), chooser_result="")

        run.answer("Select download location", "Escape")        # "Custom"
        run.answer("Select Download Location", "Escape")        # "Quit"
        run.wait_for_exit()

        self.assertIn("--directory", run.chooser_arguments())
        self.assertEqual(server.requests(), [])
        self.assertEqual(tree_of(run.downloads), [])
        self.assertEqual(tree_of(run.tmpdir), [])
