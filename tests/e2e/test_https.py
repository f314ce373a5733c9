"""The whole road over https, from a local TLS server whose throwaway certificate authority the program
trusts the way any program on the machine does: through the system's bundle of authorities.

libcurl-gnutls (JUCE's https back end) reads the system bundle and ignores SSL_CERT_FILE and
CURL_CA_BUNDLE, so the run that trusts the authority gets a bundle of its own: the system's authorities
plus the test's, bind-mounted over the system bundle in a private mount namespace that only the program
lives in. The machine's own trust store is never changed, and every case that builds such a bundle
checks that it was not."""

import hashlib
import os
import re
import shutil
import subprocess

from harness import (DownloaderRun, DownloaderTestCase, Product, make_settings, start_server, temporary_folder,
                     tree_of, unique_product_name)

SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"

# $1 mount tool, $2 bundle, $3 system bundle, then the command. The exec keeps the pid, so the pid the
# harness watches (and finds windows by) is the program's own. Paths arrive as arguments, never as script.
BIND_BUNDLE_THEN_EXEC = '"$1" --bind -- "$2" "$3" || exit 125; shift 3; exec "$@"'


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


EC_KEY = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]


def make_authority(folder):
    """A throwaway certificate authority: (certificate path, key path)."""
    openssl("req", "-x509", *EC_KEY, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=Downloader test authority",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
            cwd=folder)
    return os.path.join(folder, "ca.pem"), os.path.join(folder, "ca.key")


def make_server_certificate(folder, name, alt_name):
    """A server certificate signed by the folder's authority for alt_name (e.g. IP:127.0.0.1): (certificate, key)."""
    openssl("req", *EC_KEY, "-keyout", f"{name}.key", "-out", f"{name}.csr", "-subj", f"/CN={name}", cwd=folder)
    with open(os.path.join(folder, f"{name}.ext"), "w") as f:
        f.write(f"subjectAltName={alt_name}\n"
                "basicConstraints=CA:FALSE\n"
                "keyUsage=digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", f"{name}.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", f"{name}.pem", "-days", "2", "-extfile", f"{name}.ext", cwd=folder)
    return os.path.join(folder, f"{name}.pem"), os.path.join(folder, f"{name}.key")


def digest_of(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def in_private_bundle(bundle, command):
    """The command line that runs command with bundle in place of the system bundle, for it alone."""
    return [shutil.which("unshare") or "unshare", "--mount", "--propagation", "private",
            "/bin/sh", "-c", BIND_BUNDLE_THEN_EXEC, "sh",
            shutil.which("mount") or "mount", bundle, SYSTEM_BUNDLE, *command]


class PrivateBundleRun(DownloaderRun):
    """A run of the program that sees bundle as the system's bundle of authorities."""

    def __init__(self, test, settings, bundle, **options):
        super().__init__(test, settings, **options)
        self.bundle = bundle

    def start(self):
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.process = subprocess.Popen(in_private_bundle(self.bundle, [self.executable]), env=self.env,
                                            cwd=self.root, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                            process_group=0)
        self.test.addCleanup(self.kill)
        return self


class HttpsTests(DownloaderTestCase):

    def setUp(self):
        self.certificates = temporary_folder(self)
        self.authority, _ = make_authority(self.certificates)

    def bundle_with_authority(self):
        """The system's authorities plus the test's, in a file of the test's own; skips (the case at hand)
        where the program cannot be given it (mount namespaces need root and a kernel that allows them)."""
        if not os.path.isfile(SYSTEM_BUNDLE):
            self.skipTest(f"no system bundle of authorities at {SYSTEM_BUNDLE}")
        system_digest = digest_of(SYSTEM_BUNDLE)
        self.addCleanup(lambda: self.assertEqual(digest_of(SYSTEM_BUNDLE), system_digest,
                                                 "the machine's own trust store changed"))

        bundle = os.path.join(self.certificates, "bundle.crt")
        with open(SYSTEM_BUNDLE, "rb") as system, open(self.authority, "rb") as authority, \
                open(bundle, "wb") as f:
            f.write(system.read().rstrip(b"\n") + b"\n" + authority.read())

        probe = subprocess.run(in_private_bundle(bundle, ["/bin/cat", SYSTEM_BUNDLE]),
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if probe.returncode != 0:
            self.skipTest("cannot put a bundle of authorities in place for the program alone "
                          f"(unshare --mount / mount --bind): {probe.stderr.decode(errors='replace').strip()}")
        with open(bundle, "rb") as f:
            self.assertEqual(probe.stdout, f.read(), "the private bundle is not what the program reads")
        return bundle

    def serve_product(self, alt_name):
        """A TLS server with a certificate for alt_name signed by the test's authority, serving a product."""
        certificate, key = make_server_certificate(self.certificates, "server-" + re.sub(r"\W", "_", alt_name),
                                                   alt_name)
        server = start_server(self, tls_cert=certificate, tls_key=key)
        product = Product(self, server, [150_000, 100_000, 50_000])
        product.serve()
        self.assertTrue(product.manifest_url().startswith("https://127.0.0.1:"))
        return server, product

    def test_a_download_over_https_from_an_authority_in_the_system_bundle_completes(self):
        server, product = self.serve_product("IP:127.0.0.1")
        run = PrivateBundleRun(self, make_settings(unique_product_name("Https"), product.manifest_url()),
                               self.bundle_with_authority()).start()

        run.answer("Select download location", "Return")
        run.wait_for_exit_without_box()

        installer = os.path.join(run.downloads, "Setup.dmg")
        with open(installer, "rb") as f:
            self.assertEqual(f.read(), product.joined())
        self.assertEqual(tree_of(run.downloads), ["Setup.dmg"])
        self.assertEqual(server.paths(), ["/manifest.json", "/part0", "/part1", "/part2"])
        self.assertEqual(run.opener_calls(), [[installer]])

    def test_a_server_the_program_cannot_trust_is_refused_before_any_request(self):
        cases = [
            # (name, the server certificate's names, whether the program's bundle holds the test authority)
            ("authority not in the system bundle", "IP:127.0.0.1", False),
            ("trusted authority, certificate for another host", "DNS:downloads.nadrel.example", True),
        ]
        for name, alt_name, trusted in cases:
            with self.subTest(name):
                server, product = self.serve_product(alt_name)
                settings = make_settings(unique_product_name("Untrusted"), product.manifest_url())
                run = (PrivateBundleRun(self, settings, self.bundle_with_authority()) if trusted
                       else DownloaderRun(self, settings)).start()

                run.answer("Select download location", "Return")
                run.answer("Connection Error", "Return")
                run.wait_for_exit()

                self.assertEqual(server.paths(), [])
                self.assertEqual(tree_of(run.downloads), [])
                self.assertEqual(run.opener_calls(), [])
