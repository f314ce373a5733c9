"""Whole downloads with the real program against the local server: the installer in the chosen folder,
the working folder gone, the installer handed to the opener, resumes from an earlier run."""

import os

from harness import (DownloaderRun, DownloaderTestCase, Product, fixed_bytes, make_settings, start_server,
                     temporary_folder, tree_of, unique_product_name)

SIZES = [200_000, 150_001, 99_999]


class DownloadTestCase(DownloaderTestCase):

    def assert_installed(self, run, product, folder, name="Setup.dmg"):
        """The installer is the parts joined, in the folder, opened once; the working folder is gone."""
        installer = os.path.join(folder, name)
        with open(installer, "rb") as f:
            self.assertEqual(f.read(), product.joined())
        self.assertFalse(os.path.exists(run.working_folder(folder)), "the working folder must be removed")
        self.assertEqual(run.opener_calls(), [[installer]])
        self.assertEqual(run.stdout, "")


class CompleteDownloadTests(DownloadTestCase):

    def test_three_parts_to_the_default_folder(self):
        server = start_server(self)
        product = Product(self, server, SIZES)
        product.serve()
        run = self.run_program(make_settings(unique_product_name("Default"), product.manifest_url()))

        run.answer("Select download location", "Return")
        run.wait_for_exit_without_box()

        self.assert_installed(run, product, run.downloads)
        self.assertEqual(tree_of(run.downloads), ["Setup.dmg"])
        self.assertEqual(server.paths(), ["/manifest.json", "/part0", "/part1", "/part2"])

    def test_three_parts_to_a_chosen_folder(self):
        server = start_server(self)
        product = Product(self, server, SIZES)
        product.serve()
        chosen = os.path.join(temporary_folder(self), "My Installers")
        os.makedirs(chosen)
        run = self.run_program(make_settings(unique_product_name("Custom"), product.manifest_url()),
                               chooser_result=chosen)

        run.answer("Select download location", "Escape")        # "Custom"
        run.wait_for_exit_without_box()

        self.assert_installed(run, product, chosen)
        self.assertEqual(tree_of(chosen), ["Setup.dmg"])
        self.assertEqual(tree_of(run.downloads), [])
        arguments = run.chooser_arguments()
        self.assertIn("--directory", arguments)
        self.assertIn("--title=Please select a custom download path", arguments)

    def test_the_installer_is_named_by_the_first_part_cut_after_the_extension(self):
        cases = [
            # (file names of the parts, extension in the settings, installer name)
            (["Nadrel-Studio_2.4.DMG.part-a", "b.bin"], ".dmg", "Nadrel-Studio_2.4.DMG"),
            (["Setup.dmg.dmg.000", "x"], ".dmg", "Setup.dmg"),
            (["Studio.dmg-installer.part1", "Studio.dmg-installer.part2"], ".dmg", "Studio.dmg"),
        ]
        for names, extension, installer in cases:
            with self.subTest(installer):
                server = start_server(self)
                product = Product(self, server, [30_000, 20_000], names=names)
                product.serve()
                run = self.run_program(make_settings(unique_product_name("Name"), product.manifest_url(),
                                                     extension=extension))
                run.answer("Select download location", "Return")
                run.wait_for_exit_without_box()

                self.assert_installed(run, product, run.downloads, name=installer)
                self.assertEqual(tree_of(run.downloads), [installer])

    def test_a_first_part_named_like_the_installer_is_not_joined_into_itself(self):
        cases = [
            # (file names of the parts, extension in the settings): the cut leaves the first part's own name
            (["Setup.dmg"], ".dmg"),
            (["Setup.pkg.000", "Setup.pkg.001"], ".dmg"),
        ]
        for names, extension in cases:
            with self.subTest(names[0]):
                server = start_server(self)
                product = Product(self, server, [30_000, 20_000][:len(names)], names=names)
                product.serve()
                run = self.run_program(make_settings(unique_product_name("Same"), product.manifest_url(),
                                                     extension=extension))
                run.answer("Select download location", "Return")
                run.wait_for_exit_without_box()

                self.assert_installed(run, product, run.downloads, name=names[0])

    def test_a_part_to_run_after_the_download_is_fetched_and_verified_but_not_joined(self):
        server = start_server(self)
        product = Product(self, server, [60_000, 50_000, 40_000])
        product.entries[2]["run_after_download"] = True
        product.serve()
        run = self.run_program(make_settings(unique_product_name("RunAfter"), product.manifest_url()))

        run.answer("Select download location", "Return")
        run.wait_for_exit_without_box()

        installer = os.path.join(run.downloads, "Setup.dmg")
        with open(installer, "rb") as f:
            self.assertEqual(f.read(), product.contents[0] + product.contents[1])
        self.assertEqual(tree_of(run.downloads), ["Setup.dmg"])
        self.assertEqual(server.paths(), ["/manifest.json", "/part0", "/part1", "/part2"])
        self.assertEqual(run.opener_calls(), [[installer]])

    def test_hostile_installer_names_stay_plain_text(self):
        # The opener is never a shell: each name reaches it, and the disk, exactly as the server sent it.
        names = [
            "Setup$(touch HACKED).dmg",
            "Setup`touch HACKED`.dmg",
            "Setup'; touch HACKED; echo '.dmg",
            "Setup\"; touch HACKED; \".dmg",
            "-Setup & touch HACKED | tee x.dmg",
        ]
        for name in names:
            with self.subTest(name):
                server = start_server(self)
                product = Product(self, server, [40_000, 30_000], names=[name + ".000", name + ".001"])
                product.serve()
                run = self.run_program(make_settings(unique_product_name("Hostile"), product.manifest_url()))

                run.answer("Select download location", "Return")
                run.wait_for_exit_without_box()

                self.assert_installed(run, product, run.downloads, name=name)
                self.assertEqual(tree_of(run.downloads), [name])
                self.assert_no_file_named("HACKED", run.root)
                self.assert_no_file_named("x.dmg", run.root)


class InstallerPlaceTests(DownloadTestCase):
    """Whatever already stands at the installer's path in the chosen folder."""

    def start(self, occupy):
        server = start_server(self)
        product = Product(self, server, [50_000, 40_000])
        product.serve()
        run = DownloaderRun(self, make_settings(unique_product_name("Occupied"), product.manifest_url()))
        occupied = os.path.join(run.downloads, "Setup.dmg")
        occupy(occupied)
        run.start()
        run.answer("Select download location", "Return")
        return product, run, occupied

    def test_an_older_file_or_an_empty_folder_is_replaced(self):
        def older_file(path):
            with open(path, "wb") as f:
                f.write(fixed_bytes(1_000_000, seed=99))

        for occupy in (older_file, os.mkdir):
            with self.subTest(occupy.__name__):
                product, run, _ = self.start(occupy)
                run.wait_for_exit_without_box()
                self.assert_installed(run, product, run.downloads)
                self.assertEqual(tree_of(run.downloads), ["Setup.dmg"])

    def test_a_folder_with_contents_stays_and_the_installer_waits_in_the_working_folder(self):
        def folder_with_a_file(path):
            os.mkdir(path)
            with open(os.path.join(path, "keep.txt"), "w") as f:
                f.write("mine")

        product, run, occupied = self.start(folder_with_a_file)
        run.answer("Installer Error", "Return")
        run.wait_for_exit()

        with open(os.path.join(occupied, "keep.txt")) as f:
            self.assertEqual(f.read(), "mine")
        # The whole installer waits in the working folder, under its joining name, for a later try.
        kept = os.listdir(run.working_folder())
        self.assertEqual(len(kept), 1, kept)
        self.assertTrue(kept[0].startswith("Setup.dmg"), kept)
        with open(os.path.join(run.working_folder(), kept[0]), "rb") as f:
            self.assertEqual(f.read(), product.joined())
        self.assertEqual(run.opener_calls(), [])


class ResumeTests(DownloadTestCase):

    def test_an_interrupted_run_is_resumed_by_the_next(self):
        server = start_server(self)
        product = Product(self, server, SIZES)
        product.serve(**{"/part2": {"status": 404, "body": "gone"}})
        run = self.run_program(make_settings(unique_product_name("Resume"), product.manifest_url()))

        run.answer("Select download location", "Return")
        run.answer("Download Error ", "Return")
        run.wait_for_exit()
        for index in (0, 1):
            with open(os.path.join(run.working_folder(), product.names[index]), "rb") as f:
                self.assertEqual(f.read(), product.contents[index])
        self.assertEqual(run.opener_calls(), [])

        # The user starts again: the verified parts are kept, only the missing one is fetched.
        product.serve()
        earlier = len(server.requests())
        run.start_over()
        run.answer("Select download location", "Return")
        run.wait_for_exit_without_box()

        self.assertEqual(server.paths()[earlier:], ["/manifest.json", "/part2"])
        self.assert_installed(run, product, run.downloads)

    def test_parts_left_in_the_working_folder(self):
        good, damaged = "good", "damaged"
        cases = [
            # (parts already in the working folder, parts fetched)
            ({0: good, 1: good}, ["/part2"]),
            ({1: good, 2: good}, ["/part0"]),
            ({0: good, 1: damaged, 2: good}, ["/part1"]),      # right size, wrong bytes
            ({0: good, 1: good, 2: good}, []),
        ]
        for present, fetched in cases:
            with self.subTest(present=present):
                server = start_server(self)
                product = Product(self, server, SIZES)
                product.serve()
                run = DownloaderRun(self, make_settings(unique_product_name("Present"), product.manifest_url()))
                os.makedirs(run.working_folder())
                for index, kind in present.items():
                    data = product.contents[index]
                    if kind == damaged:
                        data = bytes([data[0] ^ 0xFF]) + data[1:]
                    with open(os.path.join(run.working_folder(), product.names[index]), "wb") as f:
                        f.write(data)

                run.start()
                run.answer("Select download location", "Return")
                run.wait_for_exit_without_box()

                self.assertEqual(server.paths(), ["/manifest.json"] + fetched)
                self.assert_installed(run, product, run.downloads)
