#!/usr/bin/env python3
# Writes a seeded tree of FILES files under DIR for the file-system benches: folders of
# varied depth (up to 8) and fan-out, a new folder for about one draw in 25 under a
# folder picked at random. The same profile and seed give the same tree.
#   usage: make-tree.py [--profile small|even] DIR FILES [SEED]
#   small (the default, seed 20): names of 1 to 60 characters, most near 14, some
#     ending in a non-ASCII letter; sizes from empty to 256 KiB, most below 1.5 KiB.
#   even (seed 20261216): names of 1 to 60 characters drawn evenly (some non-ASCII,
#     some with spaces), with a file type's suffix; sizes from empty to 64 KiB, a
#     quarter each empty, up to 512 bytes, up to 4 KiB and up to 64 KiB.
import argparse
import os
import random

parser = argparse.ArgumentParser()
parser.add_argument("root")
parser.add_argument("files", type=int)
parser.add_argument("seed", type=int, nargs="?")
parser.add_argument("--profile", choices=("small", "even"), default="small")
options = parser.parse_args()
root, files = options.root, options.files


def small_tree(rng):
    alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-."
    extras = "éøßäçñ"

    def name(used):
        while True:
            length = min(60, max(1, int(rng.expovariate(1 / 14))))
            text = "".join(rng.choice(alphabet) for _ in range(length))
            if rng.random() < 0.05:
                text += rng.choice(extras)
            if text not in (".", "..") and text not in used:
                used.add(text)
                return text

    def size():
        r = rng.random()
        if r < 0.20:
            return 0
        if r < 0.95:
            return rng.randint(1, 1500)
        if r < 0.995:
            return rng.randint(1501, 16 * 1024)
        return rng.randint(16 * 1024, 256 * 1024)

    os.makedirs(root, exist_ok=True)
    folders = [(root, 0, set())]
    written = 0
    blob = bytes(rng.getrandbits(8) for _ in range(1 << 16))
    while written < files:
        if rng.random() < 0.04 or len(folders) == 1:
            parent, depth, used = rng.choice(folders)
            if depth < 8:
                path = os.path.join(parent, name(used))
                os.mkdir(path)
                folders.append((path, depth + 1, set()))
                continue
        parent, depth, used = folders[rng.randrange(len(folders))]
        n = size()
        with open(os.path.join(parent, name(used)), "wb") as f:
            head = f"{written}\n".encode()
            f.write(head[:n])
            left = n - min(n, len(head))
            while left > 0:
                step = min(left, len(blob))
                f.write(blob[:step])
                left -= step
        written += 1
    return written, len(folders)


def even_tree(rng):
    letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 _-.éüßø日本"

    def name(n):
        return "".join(rng.choice(letters) for _ in range(n)).strip(" .") or "x"

    folders = [root]
    os.makedirs(root)
    written = 0
    while written < files:
        if rng.random() < 0.04 or len(folders) == 1:
            parent = rng.choice(folders)
            if parent.count(os.sep) - root.count(os.sep) < 8:
                path = os.path.join(parent, name(rng.randint(1, 30)))
                if not os.path.exists(path):
                    os.mkdir(path)
                    folders.append(path)
            continue
        path = os.path.join(rng.choice(folders), name(rng.randint(1, 60)) + rng.choice(["", ".txt", ".jpg", ".c", ".plist"]))
        if os.path.exists(path):
            continue
        size = rng.choice([0, rng.randint(1, 512), rng.randint(1, 4096), rng.randint(1, 65536)])
        with open(path, "wb") as f:
            f.write(rng.randbytes(size))
        written += 1
    return written, len(folders)


profiles = {"small": (small_tree, 20), "even": (even_tree, 20261216)}
make, seed = profiles[options.profile]
written, folder_count = make(random.Random(options.seed if options.seed is not None else seed))
print(f"{written} files in {folder_count} folders")
