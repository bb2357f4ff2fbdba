#!/usr/bin/env python3
# Writes a seeded tree of FILES files under DIR for the file-system benches: folders of
# varied depth (up to 8) and fan-out, a new folder for about one draw in 25 under a
# folder picked at random (ntfs: a folder at a time, with its files). The same profile
# and seed give the same tree.
#   usage: make-tree.py [--profile small|even|ntfs] DIR FILES [SEED]
#   small (the default, seed 20): names of 1 to 60 characters, most near 14, some
#     ending in a non-ASCII letter; sizes from empty to 256 KiB, most below 1.5 KiB.
#   even (seed 20261216): names of 1 to 60 characters drawn evenly (some non-ASCII,
#     some with spaces), with a file type's suffix; sizes from empty to 64 KiB, a
#     quarter each empty, up to 512 bytes, up to 4 KiB and up to 64 KiB.
#   ntfs (seed 1): folders up to 9 levels deep, most under one of the last 200 made,
#     each made with its files: most a few, a few thousands; names of 1 to 120
#     characters, most near 13, a tenth with an accented letter, none two in a folder
#     that differ only in case (NTFS folds case for Win32 names); sizes from empty to
#     64 KiB, most under 2 KiB (resident in their MFT records).
import argparse
import os
import random

parser = argparse.ArgumentParser()
parser.add_argument("root")
parser.add_argument("files", type=int)
parser.add_argument("seed", type=int, nargs="?")
parser.add_argument("--profile", choices=("small", "even", "ntfs"), default="small")
options = parser.parse_args()
root, files = options.root, options.files


def banded(rng, bands):
    """A size in the first of BANDS, (up-to probability, low, high) each, that one draw
    falls under: low when high is low, else drawn from low to high."""
    r = rng.random()
    for limit, low, high in bands:
        if r < limit:
            return low if low == high else rng.randint(low, high)
    return bands[-1][2]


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
        return banded(rng, [(0.20, 0, 0), (0.95, 1, 1500), (0.995, 1501, 16 * 1024), (1, 16 * 1024, 256 * 1024)])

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


def ntfs_tree(rng):
    letters = "abcdefghijklmnopqrstuvwxyz0123456789_-"
    accented = "éèàüöçñøåß"

    def name(taken):
        while True:
            n = min(120, max(1, int(rng.lognormvariate(2.6, 0.8))))
            chars = [rng.choice(letters) for _ in range(n)]
            if rng.random() < 0.1:
                chars[rng.randrange(n)] = rng.choice(accented)
            text = "".join(chars)
            if text.lower() not in taken and text not in (".", ".."):
                taken.add(text.lower())
                return text

    def size():
        return banded(rng, [(0.15, 0, 63), (0.75, 64, 699), (0.97, 700, 8191), (1, 8192, 65535)])

    os.makedirs(root, exist_ok=True)
    folders = [(root, 0, set())]
    written = 0
    while written < files:
        parent, depth, taken = rng.choice(folders[-200:]) if rng.random() < 0.7 else rng.choice(folders)
        if depth >= 9:
            parent, depth, taken = folders[0]
        path = os.path.join(parent, name(taken))
        os.mkdir(path)
        own = set()
        folders.append((path, depth + 1, own))
        # Files per folder: heavy-tailed, from none to several thousand.
        r = rng.random()
        count = rng.randrange(0, 8) if r < 0.5 else rng.randrange(8, 120) if r < 0.93 else rng.randrange(500, 6000)
        count = min(count, files - written)
        for _ in range(count):
            with open(os.path.join(path, name(own)), "wb") as f:
                f.write(rng.randbytes(size()))
        written += count
    return written, len(folders)


profiles = {"small": (small_tree, 20), "even": (even_tree, 20261216), "ntfs": (ntfs_tree, 1)}
make, seed = profiles[options.profile]
written, folder_count = make(random.Random(options.seed if options.seed is not None else seed))
print(f"{written} files in {folder_count} folders")
