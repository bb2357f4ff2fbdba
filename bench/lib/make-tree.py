#!/usr/bin/env python3
# Writes a seeded tree of FILES files under DIR for the file-system benches: folders of
# varied depth (up to 8) and fan-out, names of 1 to 60 characters (some ending in a
# non-ASCII letter), file sizes from empty to 256 KiB (at most --max-size), most of them
# below 1.5 KiB. The same seed and options give the same tree.
#   usage: make-tree.py [--max-size BYTES] [--extras LETTERS] [--fold-case] DIR FILES [SEED]
#   --extras: the non-ASCII letters (default éøßäçñ); --fold-case: no two names in a
#   folder differ only in case (for file systems that fold it).
import argparse
import os
import random

parser = argparse.ArgumentParser()
parser.add_argument("root")
parser.add_argument("files", type=int)
parser.add_argument("seed", type=int, nargs="?", default=20)
parser.add_argument("--max-size", type=int, default=256 * 1024)
parser.add_argument("--extras", default="éøßäçñ")
parser.add_argument("--fold-case", action="store_true")
options = parser.parse_args()
root, files = options.root, options.files
rng = random.Random(options.seed)
alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-."
extras = options.extras


def name(used):
    while True:
        length = min(60, max(1, int(rng.expovariate(1 / 14))))
        text = "".join(rng.choice(alphabet) for _ in range(length))
        if rng.random() < 0.05:
            text += rng.choice(extras)
        key = text.casefold() if options.fold_case else text
        if text not in (".", "..") and key not in used:
            used.add(key)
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
    # A new folder now and then, under a folder picked at random (depth at most 8).
    if rng.random() < 0.04 or len(folders) == 1:
        parent, depth, used = rng.choice(folders)
        if depth < 8:
            path = os.path.join(parent, name(used))
            os.mkdir(path)
            folders.append((path, depth + 1, set()))
            continue
    parent, depth, used = folders[rng.randrange(len(folders))]
    n = min(size(), options.max_size)
    with open(os.path.join(parent, name(used)), "wb") as f:
        head = f"{written}\n".encode()
        f.write(head[:n])
        left = n - min(n, len(head))
        while left > 0:
            step = min(left, len(blob))
            f.write(blob[:step])
            left -= step
    written += 1
print(f"{written} files in {len(folders)} folders")
