#!/usr/bin/env python3
"""Writes a seeded tree of FILES files under DIR: folders of varied depth (up to 9
levels) and size (most hold a few files, a few hold thousands), names of 1 to 120
characters (some with accented letters), and file sizes from 0 bytes to 64 KiB (most
under 2 KiB, so that many are resident in their MFT records). The same seed always
gives the same tree.
  usage: seeded-tree.py DIR FILES [SEED]"""
import os
import random
import sys

LETTERS = "abcdefghijklmnopqrstuvwxyz0123456789_-"
ACCENTED = "éèàüöçñøåß"


def name(rng, taken):
    while True:
        n = min(120, max(1, int(rng.lognormvariate(2.6, 0.8))))
        chars = [rng.choice(LETTERS) for _ in range(n)]
        if rng.random() < 0.1:
            chars[rng.randrange(n)] = rng.choice(ACCENTED)
        text = "".join(chars)
        # NTFS folds case for Win32 names: keep names apart without regard to case.
        if text.lower() not in taken and text not in (".", ".."):
            taken.add(text.lower())
            return text


def size(rng):
    r = rng.random()
    if r < 0.15:
        return rng.randrange(0, 64)
    if r < 0.75:
        return rng.randrange(64, 700)
    if r < 0.97:
        return rng.randrange(700, 8192)
    return rng.randrange(8192, 65536)


def main():
    root, total = sys.argv[1], int(sys.argv[2])
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 1)
    folders = [(root, 0, set())]
    written = 0
    while written < total:
        # A new folder under one met before, at most nine levels deep.
        parent, depth, taken = rng.choice(folders[-200:]) if rng.random() < 0.7 else rng.choice(folders)
        if depth >= 9:
            parent, depth, taken = folders[0]
        path = os.path.join(parent, name(rng, taken))
        os.mkdir(path)
        own = set()
        folders.append((path, depth + 1, own))
        # Files per folder: heavy-tailed, from none to several thousand.
        r = rng.random()
        count = rng.randrange(0, 8) if r < 0.5 else rng.randrange(8, 120) if r < 0.93 else rng.randrange(500, 6000)
        count = min(count, total - written)
        for _ in range(count):
            with open(os.path.join(path, name(rng, own)), "wb") as f:
                f.write(rng.randbytes(size(rng)))
        written += count


if __name__ == "__main__":
    main()
