#!/usr/bin/env python3
"""Makes a small sample product for the demo: a few parts of random bytes, the manifest that lists
them with their sizes and SHA-256, and a scenario for tests/server/test_server.py that serves both.

    scripts/demo_product.py FOLDER [--parts 4] [--part-size 3145728] [--name NadrelStudio] [--extension .dmg]

FOLDER receives parts/<name><extension>.<n>, manifest.json (as the server sends it, with "{base}"
standing for the server's own address) and scenario.json. The last part is shorter than the others,
as real installers rarely split evenly.
"""

import argparse
import hashlib
import json
import os
import sys


def make_product(folder, parts, part_size, name, extension):
    parts_folder = os.path.join(folder, "parts")
    os.makedirs(parts_folder, exist_ok=True)

    files, routes = [], {}
    for index in range(parts):
        size = part_size if index < parts - 1 else max(1, part_size // 2 + 123)
        filename = f"{name}{extension}.{index:03d}"
        path = os.path.join(parts_folder, filename)
        data = os.urandom(size)
        with open(path, "wb") as f:
            f.write(data)

        files.append({
            "url": "{base}/parts/" + filename,
            "filename": filename,
            "filesize": size,
            "checksum_sha256": hashlib.sha256(data).hexdigest(),
            "run_after_download": False,
        })
        routes["/parts/" + filename] = {"body_file": os.path.abspath(path)}

    manifest = {"sku": "demo", "buildno": "1", "version": "1.0.0", "files": files}
    manifest_text = json.dumps(manifest, indent=2)
    with open(os.path.join(folder, "manifest.json"), "w", encoding="utf-8") as f:
        f.write(manifest_text + "\n")

    routes["/manifest.json"] = {"body": manifest_text, "headers": {"Content-Type": "application/json"}}
    with open(os.path.join(folder, "scenario.json"), "w", encoding="utf-8") as f:
        json.dump({"routes": routes}, f, indent=2)

    return sum(entry["filesize"] for entry in files)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("folder")
    parser.add_argument("--parts", type=int, default=4)
    parser.add_argument("--part-size", type=int, default=3 * 1024 * 1024)
    parser.add_argument("--name", default="NadrelStudio")
    parser.add_argument("--extension", default=".dmg")
    args = parser.parse_args()

    if args.parts < 1 or args.part_size < 1:
        parser.error("--parts and --part-size must be at least 1")

    total = make_product(args.folder, args.parts, args.part_size, args.name, args.extension)
    print(f"Sample product: {args.parts} parts, {total} bytes in {os.path.abspath(args.folder)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
