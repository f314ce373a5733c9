"""A server that misbehaves and a disk that is short, with the real program: retries that recover,
failures told in one box, and verified parts kept for the next run."""

import os

from harness import (DownloaderRun, DownloaderTestCase, Product, fixed_bytes, make_settings, mount_tmpfs,
                     start_server, tree_of, unique_product_name, unused_port)

SIZES = [120_000, 100_000, 80_000]


class PartFaultTests(DownloaderTestCase):
    """The middle one of three parts misbehaves; the first and the last are served well."""

    def start(self, part1_route):
        """Serves the product with the middle part's route made by part1_route(product, wrong), where
        wrong is a file of that part's size with other bytes; part1_route may instead move its address."""
        server = start_server(self)
        product = Product(self, server, SIZES)
        wrong = os.path.join(product.folder, "wrong")
        with open(wrong, "wb") as f:
            f.write(fixed_bytes(SIZES[1], seed=77))
        product.serve(**{"/part1": part1_route(product, wrong)})
        run = self.run_program(make_settings(unique_product_name("Fault"), product.manifest_url()))
        run.answer("Select download location", "Return")
        return server, product, run

    def test_faults_that_a_retry_mends(self):
        cases = [
            # (name, route of the middle part, its requests)
            ("503 twice, then served", lambda p, wrong: p.part_route(1, fail_first=2), 3),
            ("cut short once, then whole",
             lambda p, wrong: {"sequence": [p.part_route(1, cut_after=30_000), p.part_route(1)]}, 2),
            ("wrong bytes once, then right",
             lambda p, wrong: {"sequence": [{"body_file": wrong}, p.part_route(1)]}, 2),
        ]
        for name, route, requests in cases:
            with self.subTest(name):
                server, product, run = self.start(route)
                run.wait_for_exit_without_box()

                installer = os.path.join(run.downloads, "Setup.dmg")
                with open(installer, "rb") as f:
                    self.assertEqual(f.read(), product.joined())
                self.assertEqual(tree_of(run.downloads), ["Setup.dmg"])
                self.assertEqual(server.paths().count("/part1"), requests)
                self.assertEqual(run.opener_calls(), [[installer]])

    def test_faults_told_in_one_box(self):
        def unreachable(product, wrong):
            product.entries[1]["url"] = f"http://127.0.0.1:{unused_port()}/part1"
            return product.part_route(1)

        cases = [
            # (name, route of the middle part, box title, its requests)
            ("503 three times", lambda p, wrong: p.part_route(1, fail_first=3), "Download Error ", 3),
            ("no Content-Length", lambda p, wrong: p.part_route(1, content_length="none"), "Download Error ", 1),
            ("not found", lambda p, wrong: {"status": 404, "body": "gone"}, "Download Error ", 1),
            ("wrong bytes every time", lambda p, wrong: {"body_file": wrong}, "File Corrupted (Setup.dmg.001)", 3),
            ("cut short every time", lambda p, wrong: p.part_route(1, cut_after=30_000),
             "File Corrupted (Setup.dmg.001)", 3),
            ("nothing listens", unreachable, "Connection Error ", 0),
        ]
        for name, route, title, requests in cases:
            with self.subTest(name):
                server, product, run = self.start(route)
                run.answer(title, "Return")
                run.wait_for_exit()

                self.assertEqual(server.paths().count("/part1"), requests)
                self.assertNotIn("/part2", server.paths())
                # The part verified before the failure stays for the next run; no installer, nothing opened.
                with open(os.path.join(run.working_folder(), "Setup.dmg.000"), "rb") as f:
                    self.assertEqual(f.read(), product.contents[0])
                self.assertEqual(os.listdir(run.downloads), [run.product_name])
                self.assertNotIn("Setup.dmg", os.listdir(run.working_folder()))
                self.assertEqual(run.opener_calls(), [])
                self.assertEqual(run.stdout, "")


class SmallVolumeTests(DownloaderTestCase):

    def prepare(self, sizes):
        server = start_server(self)
        product = Product(self, server, sizes)
        product.serve()
        run = DownloaderRun(self, make_settings(unique_product_name("Space"), product.manifest_url()))
        return server, product, run

    def test_too_little_free_space_is_told_before_any_part_is_fetched(self):
        # 1 MiB of room; the two parts need twice their 600 KB.
        server, product, run = self.prepare([300_000, 300_000])
        mount_tmpfs(self, run.downloads, "1m")
        run.start()

        run.answer("Select download location", "Return")
        run.answer("Not Enough Space", "Return")
        run.wait_for_exit()

        self.assertEqual(server.paths(), ["/manifest.json"])
        self.assertEqual(tree_of(run.downloads), [run.product_name + "/"])
        self.assertEqual(run.opener_calls(), [])

    def test_enough_free_space_on_the_same_small_volume_completes(self):
        server, product, run = self.prepare([100_000, 100_000])
        mount_tmpfs(self, run.downloads, "1m")
        run.start()

        run.answer("Select download location", "Return")
        run.wait_for_exit_without_box()

        installer = os.path.join(run.downloads, "Setup.dmg")
        with open(installer, "rb") as f:
            self.assertEqual(f.read(), product.joined())
        self.assertEqual(run.opener_calls(), [[installer]])

    def test_a_working_folder_on_another_volume_is_copied_over_whole(self):
        # The working folder is a mount point: the installer cannot be renamed across, and the
        # folder itself cannot be removed; the installer is still placed whole and opened.
        server, product, run = self.prepare([100_000, 90_000, 80_000])
        os.makedirs(run.working_folder())
        mount_tmpfs(self, run.working_folder(), "4m")
        run.start()

        run.answer("Select download location", "Return")
        run.wait_for_exit_without_box()

        installer = os.path.join(run.downloads, "Setup.dmg")
        with open(installer, "rb") as f:
            self.assertEqual(f.read(), product.joined())
        self.assertEqual(tree_of(run.downloads), [run.product_name + "/", "Setup.dmg"])
        self.assertEqual(tree_of(run.working_folder()), [])
        self.assertEqual(run.opener_calls(), [[installer]])
