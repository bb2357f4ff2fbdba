#!/usr/bin/env python3
"""Corrupt-image corpus: damaged copies of the fixture volumes of every file system, each
run through every grenvale-probe command.

    corrupt_corpus.py PROBE FIXTURES WORKDIR [--jobs N] [--timeout SECONDS]

From one clean volume per file system (made by the standard tools, see
tests/fixtures/<fs>/make.sh) it derives a fixed, seeded set of damaged copies:
truncations, zeroed and random headers, flipped bytes in the metadata, cycles in
chains and folder trees, sizes claimed far beyond the image (in the boot sector,
superblock or volume header, and in the partition entry: 2 TiB in an MBR, an end at
sector 2^40 in a GPT), each wrapped into a VDI disk (MBR, or GPT for HFS+); and a few
damaged VDI containers. Every probe command
runs on every image under `timeout 20` (--timeout: a sanitizer build is many
times slower) in an empty folder of its own. A run passes
when it ends with exit status 0, 1 or 2, prints no sanitizer report, peaks under
--memory-mib of resident memory (1 GiB unless told), takes no more disk space than the
virtual disk holds, exits 0 from an export only when the export says it was whole, lists something when it
exits 0 from a listing in Advanced or Deep mode (a mode that finds nothing refuses), says
on stderr why when it exits 1 or 2, and leaves nothing in its folder but its --out target; at the end no input image has changed and
nothing was written elsewhere in WORKDIR. A Standard listing that exits 0 is held to fls
(The Sleuth Kit) on the same bytes: fls -r -p runs once on each damaged volume before it
is wrapped (on a damaged container, on the disk qemu-img reads from it), and every name
it lists as allocated must be in the listing, undeleted, unless the table
FLS_DIFFERENCES names the difference and why. Each run may write files of 48 MiB at most
(RLIMIT_FSIZE), so that a damaged size claim cannot fill the disk. The table of runs
(image x command -> exit status and seconds) goes to stdout and to WORKDIR/corpus-table.txt; the exit status is
1 when a run failed.
"""
import argparse
import concurrent.futures
import hashlib
import os
import random
import re
import resource
import signal
import shutil
import struct
import subprocess
import sys
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
WRAP = os.path.join(HERE, "..", "fixtures", "lib", "wrap-volume.sh")
HEAD = 8192  # bytes of "header" zeroed or overwritten at the volume's start
# No run may write a file larger than this (the volumes' largest file is 2 MiB, the
# damaged containers' whole disk 32 MiB): a damaged size claim (a file of a terabyte of
# holes) then ends in a failed write, not in a full disk.
FILE_LIMIT = 48 << 20


def limit_output():
    resource.setrlimit(resource.RLIMIT_FSIZE, (FILE_LIMIT, FILE_LIMIT))
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # the write fails with EFBIG instead

# name, volume image (below FIXTURES), MBR type (None: GPT HFS+ entry), family
BASES = [
    ("ntfs", "ntfs/c512.img", "7", "ntfs"),
    ("fat16", "fat/fat16.img", "06", "fat"),
    ("fat32", "fat/fat32.img", "0c", "fat"),
    ("exfat", "exfat/c512.img", "7", "exfat"),
    ("ext4", "ext/many.img", "83", "ext"),
    ("ext4-inline", "ext/inline.img", "83", "ext"),
    ("ext2-rev0", "ext/rev0.img", "83", "ext"),
    ("hfsplus", "hfsplus/default.img", None, "hfsplus"),
]

# Commands each family answers (the others refuse at once with status 2 and are left out).
COMMANDS = {
    "volumes": lambda c: ["volumes", c.image] + c.gpt,
    "volumes-adv": lambda c: ["volumes", c.image, "--advanced"],
    "list": lambda c: ["list", c.image, "--volume", "0"] + c.gpt,
    "list-deep": lambda c: ["list", c.image, "--volume", "0", "--mode", "deep"] + c.gpt,
    "list-adv": lambda c: ["list", c.image, "--volume", "0", "--mode", "advanced", "--candidate", "0",
                           "--cluster-sectors", "0"] + c.gpt,
    "export": lambda c: ["export", c.image, "--volume", "0", "--path", "ROOT", "--out", "out"] + c.gpt,
    "extract": lambda c: ["extract", c.image, "--volume", "0", "--path", c.extract, "--out", "out"] + c.gpt,
    "candidates": lambda c: ["candidates", c.image, "--volume", "0", "--max", "8"] + c.gpt,
    "carve": lambda c: ["carve", c.image, "--volume", "0", "--out", "out"] + c.gpt,
    "dump": lambda c: ["dump", c.image, "out"],
}
FAMILY_COMMANDS = {
    "ntfs": ["volumes-adv", "list", "list-deep", "export", "extract", "candidates", "carve"],
    "fat": ["volumes-adv", "list", "list-adv", "export", "extract", "candidates", "carve"],
    "exfat": ["volumes-adv", "list", "list-adv", "export", "extract", "candidates", "carve"],
    "ext": ["volumes-adv", "list", "export", "extract", "carve"],
    "hfsplus": ["volumes-adv", "list", "list-deep", "export", "extract", "carve"],
}
# The partition table scan (volumes) reads no file system: it runs on the damaged
# containers, which also go through dump (the whole virtual disk).
CONTAINER_COMMANDS = ["volumes", "volumes-adv", "list", "export", "carve", "dump"]


def u16(b, o):
    return struct.unpack_from("<H", b, o)[0]


def u32(b, o):
    return struct.unpack_from("<I", b, o)[0]


def u64(b, o):
    return struct.unpack_from("<Q", b, o)[0]


def be16(b, o):
    return struct.unpack_from(">H", b, o)[0]


def be32(b, o):
    return struct.unpack_from(">I", b, o)[0]


def put(b, o, fmt, v):
    struct.pack_into(fmt, b, o, v)


# ---------- per-family knowledge: header and metadata ranges, size claims, cycles ----------

def crc32c(data, crc=0xFFFFFFFF):
    table = crc32c.table
    for x in data:
        crc = table[(crc ^ x) & 0xFF] ^ (crc >> 8)
    return crc


crc32c.table = []
for _i in range(256):
    _c = _i
    for _ in range(8):
        _c = (_c >> 1) ^ 0x82F63B78 if _c & 1 else _c >> 1
    crc32c.table.append(_c)


def ext_sb_fix(v):
    """Recomputes the superblock checksum (metadata_csum) so that edits are believed."""
    sb = 1024
    if u32(v, sb + 0x64) & 0x400:
        put(v, sb + 0x3FC, "<I", crc32c(bytes(v[sb:sb + 0x3FC])))


def ntfs_geometry(v):
    bps = u16(v, 0x0B)
    cluster = bps * v[0x0D]
    return bps, cluster, u64(v, 0x30) * cluster


def fat_geometry(v):
    bps = u16(v, 0x0B)
    spc = v[0x0D]
    reserved = u16(v, 0x0E)
    nfats = v[0x10]
    root_entries = u16(v, 0x11)
    fatsz = u16(v, 0x16) or u32(v, 0x24)
    fat32 = root_entries == 0
    fat_start = reserved * bps
    root_dir = fat_start + nfats * fatsz * bps
    data = root_dir + root_entries * 32
    return dict(bps=bps, cluster=bps * spc, fat=fat_start, fatsz=fatsz * bps, nfats=nfats,
                root=root_dir, data=data, fat32=fat32, root_cluster=u32(v, 0x2C) if fat32 else 0)


def fat_next(v, g, c):
    if g["fat32"]:
        return u32(v, g["fat"] + 4 * c) & 0x0FFFFFFF
    return u16(v, g["fat"] + 2 * c)


def fat_set(v, g, c, value):
    for k in range(g["nfats"]):
        base = g["fat"] + k * g["fatsz"]
        if g["fat32"]:
            put(v, base + 4 * c, "<I", value)
        else:
            put(v, base + 2 * c, "<H", value)


def fat_chain(v, g, c, limit=4096):
    chain = []
    end = 0x0FFFFFF8 if g["fat32"] else 0xFFF8
    while 2 <= c < end and c not in chain and len(chain) < limit:
        chain.append(c)
        c = fat_next(v, g, c)
    return chain


def fat_cluster_offset(g, c):
    return g["data"] + (c - 2) * g["cluster"]


def fat_first_subdir(v, start, length):
    """Start cluster of the first folder entry (not . or ..) in a folder's bytes."""
    for o in range(start, start + length, 32):
        name = v[o]
        if name == 0:
            return None, None
        attr = v[o + 11]
        if name == 0xE5 or attr == 0x0F or v[o:o + 2] in (b". ", b".."):
            continue
        if attr & 0x10:
            c = u16(v, o + 26) | (u16(v, o + 20) << 16)
            return o, c
    return None, None


def exfat_geometry(v):
    bps = 1 << v[108]
    cluster = bps << v[109]
    return dict(fat=u32(v, 80) * bps, fatlen=u32(v, 84) * bps, heap=u32(v, 88) * bps, cluster=cluster,
                root=u32(v, 96))


def hfs_catalog(v):
    vh = 1024
    bs = be32(v, vh + 0x28)
    fork = vh + 0x110
    start, count = be32(v, fork + 16), be32(v, fork + 20)
    return bs, start * bs, count * bs


def ranges_for(family, v):
    """(header ranges, metadata ranges): where flipped bytes do damage."""
    if family == "ntfs":
        bps, cluster, mft = ntfs_geometry(v)
        return [(0, 512)], [(mft, 64 * 1024)]
    if family == "fat":
        g = fat_geometry(v)
        meta = [(g["fat"], min(g["fatsz"], 64 * 1024)), (g["root"], max(g["data"] - g["root"], 0) or g["cluster"])]
        if g["fat32"]:
            meta.append((fat_cluster_offset(g, g["root_cluster"]), g["cluster"]))
        return [(0, 512)], [r for r in meta if r[1] > 0]
    if family == "exfat":
        g = exfat_geometry(v)
        root = g["heap"] + (g["root"] - 2) * g["cluster"]
        return [(0, 512)], [(g["fat"], min(g["fatlen"], 16 * 1024)), (root, 8 * g["cluster"])]
    if family == "ext":
        bsize = 1024 << u32(v, 1024 + 24)
        gdt = (u32(v, 1024 + 20) + 1) * bsize
        itable = u32(v, gdt + 8) * bsize
        return [(1024, 1024), (gdt, 64)], [(itable, 64 * 1024)]
    if family == "hfsplus":
        bs, cat, length = hfs_catalog(v)
        return [(1024, 512)], [(cat, min(length, 64 * 1024))]
    raise ValueError(family)


def flip(v, ranges, count, rng):
    spots = [(a, n) for a, n in ranges if a + n <= len(v)]
    total = sum(n for _, n in spots)
    for _ in range(count):
        k = rng.randrange(total)
        for a, n in spots:
            if k < n:
                v[a + k] ^= rng.randrange(1, 256)
                break
            k -= n


def huge_sizes(family, v):
    if family == "ntfs":
        put(v, 0x28, "<Q", 1 << 40)
    elif family == "fat":
        put(v, 0x13, "<H", 0)
        put(v, 0x20, "<I", 0xFFFFFFF0)
    elif family == "exfat":
        put(v, 72, "<Q", 1 << 50)
        put(v, 92, "<I", 0xFFFFFFF0)
    elif family == "ext":
        put(v, 1024 + 4, "<I", 0xFFFFFFF0)
        if u32(v, 1024 + 0x60) & 0x80:  # 64bit: the high half too
            put(v, 1024 + 0x150, "<I", 0xFFFF)
        put(v, 1024 + 0, "<I", 0xFFFFFFF0)
        ext_sb_fix(v)
    elif family == "hfsplus":
        put(v, 1024 + 0x2C, ">I", 0xFFFFFFF0)
        put(v, 1024 + 0x30, ">I", 0xFFFFFFF0)


def huge_tables(family, v):
    if family == "ntfs":
        put(v, 0x30, "<Q", 1 << 40)          # $MFT far beyond the volume
        put(v, 0x40, "<b", 31)               # clusters per MFT record: enormous records
    elif family == "fat":
        g = fat_geometry(v)
        if g["fat32"]:
            put(v, 0x24, "<I", 0x7FFFFFFF)
            put(v, 0x2C, "<I", 0x0FFFFFF0)
        else:
            put(v, 0x16, "<H", 0xFFFF)
            put(v, 0x11, "<H", 0xFFF0)
    elif family == "exfat":
        put(v, 84, "<I", 0xFFFFFFF0)         # FAT length
        put(v, 96, "<I", 0xFFFFFFF0)         # root folder's cluster
    elif family == "ext":
        put(v, 1024 + 40, "<I", 0xFFFFFFF0)  # inodes per group
        put(v, 1024 + 32, "<I", 0xFFFFFFF0)  # blocks per group
        ext_sb_fix(v)
    elif family == "hfsplus":
        fork = 1024 + 0x110
        put(v, fork, ">Q", 1 << 60)          # catalog's logical size
        put(v, fork + 20, ">I", 0xFFFFFFF0)  # its first extent's length
        put(v, fork + 16, ">I", 0x7FFFFFF0)  # and start


def zero_both(family, v):
    """The primary header and its backup."""
    def zero(a, n):
        v[a:a + n] = bytes(n)
    if family == "ntfs":
        zero(0, 512)
        zero(len(v) - 512, 512)
    elif family == "fat":
        g = fat_geometry(v)
        zero(0, 512)
        if g["fat32"]:
            zero(6 * 512, 512)
        else:
            zero(g["fat"], 512)              # no backup: the FAT's first sector instead
    elif family == "exfat":
        zero(0, 12 * 512)
        zero(12 * 512, 12 * 512)
    elif family == "ext":
        bsize = 1024 << u32(v, 1024 + 24)
        per_group = u32(v, 1024 + 32)
        first = u32(v, 1024 + 20)
        zero(1024, 1024)
        for group in (1, 3, 5, 7, 9):
            at = (first + group * per_group) * bsize
            if at + 1024 <= len(v):
                zero(at if bsize > 1024 else at, 1024)
    elif family == "hfsplus":
        zero(1024, 512)
        zero(len(v) - 1024, 512)


def cycle(family, v, base_path):
    """A chain or a folder tree that comes back to where it started."""
    if family == "ntfs":
        # A top-level folder's index entries point at the root record (5): the root
        # holds itself.
        fls = os.path.splitext(base_path)[0] + ".fls"
        number = name = None
        for line in open(fls, encoding="utf-8", errors="replace"):
            head, _, rest = line.partition(":\t")
            path = rest.split("\t")[0]
            if head.startswith("d/d ") and "/" not in path and not path.startswith("$"):
                number, name = int(head[4:].split("-")[0]), path
                break
        patterns = [bytes([len(name), ns]) + name.encode("utf-16-le") for ns in range(4)]
        for pat in patterns:
            at = v.find(pat)
            while at >= 0:
                entry = at - 0x50
                if entry >= 0 and (u64(v, entry) & 0xFFFFFFFFFFFF) == number:
                    put(v, entry, "<Q", (5 << 48) | 5)
                at = v.find(pat, at + 1)
    elif family == "fat":
        g = fat_geometry(v)
        if g["fat32"]:
            chain = fat_chain(v, g, g["root_cluster"])
            fat_set(v, g, chain[-1], chain[0])   # the root's chain loops
            root_at, root_len = fat_cluster_offset(g, chain[0]), g["cluster"]
        else:
            root_at, root_len = g["root"], g["data"] - g["root"]
        entry, sub = fat_first_subdir(v, root_at, root_len)
        if sub:
            chain = fat_chain(v, g, sub)
            fat_set(v, g, chain[-1], chain[0])   # a folder's chain loops
            inner, _ = fat_first_subdir(v, fat_cluster_offset(g, sub), g["cluster"])
            if inner is not None:                # and a folder in it is the folder itself
                put(v, inner + 26, "<H", sub & 0xFFFF)
                put(v, inner + 20, "<H", sub >> 16)
    elif family == "exfat":
        g = exfat_geometry(v)
        c, chain = g["root"], []
        while 2 <= c < 0xFFFFFFF7 and c not in chain and len(chain) < 4096:
            chain.append(c)
            c = u32(v, g["fat"] + 4 * c)
        put(v, g["fat"] + 4 * chain[-1], "<I", chain[0])
    elif family == "hfsplus":
        bs, cat, length = hfs_catalog(v)
        node = be16(v, cat + 14 + 18)
        depth, root = be16(v, cat + 14), be32(v, cat + 16)
        first, last = be32(v, cat + 24), be32(v, cat + 28)
        put(v, cat + last * node, ">I", first)  # the leaf list is a ring
        if depth > 1:                           # the root's first child is the root
            at = cat + root * node
            rec = be16(v, at + node - 2)
            keylen = be16(v, at + rec)
            put(v, at + rec + 2 + keylen, ">I", root)


def ext_cycle(volume):
    # A folder linked into itself, by debugfs (no link count is changed).
    listing = subprocess.run(["debugfs", "-R", "ls -p /", volume], capture_output=True, text=True).stdout
    for line in listing.splitlines():
        f = line.strip("/").split("/")
        if len(f) >= 5 and f[1].startswith("04") and f[4] not in (".", "..", "lost+found"):
            subprocess.run(["debugfs", "-w", "-R", f"ln /{f[4]} /{f[4]}/loop", volume], capture_output=True)
            return
    raise RuntimeError("no folder to link in " + volume)


# ---------- images ----------

def claim_huge_partition(raw):
    """The first partition entry claims far more than the disk: 2 TiB in the MBR
    (0xFFFFFFFF sectors), an end at sector 2^40 in a GPT (checksums kept right, so
    that the table is believed)."""
    with open(raw, "r+b") as f:
        mbr = bytearray(f.read(512))
        if mbr[446 + 4] != 0xEE:
            put(mbr, 446 + 12, "<I", 0xFFFFFFFF)
            f.seek(0)
            f.write(mbr)
            return
        f.seek(512)
        header = bytearray(f.read(512))
        entries_at, count, size = u64(header, 72) * 512, u32(header, 80), u32(header, 84)
        f.seek(entries_at)
        entries = bytearray(f.read(count * size))
        put(entries, 40, "<Q", 1 << 40)
        put(header, 88, "<I", zlib.crc32(entries))
        put(header, 16, "<I", 0)
        put(header, 16, "<I", zlib.crc32(header[:u32(header, 12)]))
        f.seek(entries_at)
        f.write(entries)
        f.seek(512)
        f.write(header)


def wrap(volume, vdi, mbr_type, huge_partition=False):
    """Wraps a volume into a VDI disk; returns the disk's size in bytes."""
    raw = vdi + ".raw"
    if mbr_type is not None:
        sectors = os.path.getsize(volume) // 512
        table = "label: dos\nunit: sectors\nstart=2048, size=%d, type=%s\n" % (sectors, mbr_type)
    else:
        sectors = (os.path.getsize(volume) // 512 + 2047) // 2048 * 2048
        table = ("label: gpt\nunit: sectors\nstart=2048, size=%d, type=48465300-0000-11AA-AA11-00306543ECAC\n"
                 % sectors)
    with open(raw, "wb") as f:
        f.truncate((sectors + 4096) * 512)
    subprocess.run(["sfdisk", "-q", raw], input=table, text=True, check=True, capture_output=True)
    subprocess.run(["dd", "if=" + volume, "of=" + raw, "bs=1M", "seek=1", "conv=notrunc,sparse", "status=none"],
                   check=True)
    if huge_partition:
        claim_huge_partition(raw)
    disk = os.path.getsize(raw)
    subprocess.run(["qemu-img", "convert", "-f", "raw", "-O", "vdi", raw, vdi], check=True)
    os.remove(raw)
    return disk


class Case:
    def __init__(self, name, image, family, gpt, extract, commands, disk_bytes):
        self.name, self.image, self.family = name, image, family
        self.gpt = ["--gpt"] if gpt else []
        self.extract, self.commands = extract, commands
        self.disk_bytes = disk_bytes  # what the virtual disk holds: no run writes more
        self.fls = None  # fls_listing of its bytes (while the images are made, the job that reads it)


def make_volume_cases(base, fixtures, work, fls_pool):
    name, rel, mbr_type, family = base
    src = os.path.join(fixtures, rel)
    with open(src, "rb") as f:
        clean = bytearray(f.read())
    seed = int(hashlib.sha1(name.encode()).hexdigest()[:8], 16)
    header, meta = ranges_for(family, clean)
    mutations = []

    def add(label, edit):
        mutations.append((label, edit))

    add("clean", lambda v: v)
    add("truncated-half", lambda v: v[:len(v) // 2 // 4096 * 4096])
    add("zeroed-head", lambda v: v[:0] + bytes(HEAD) + v[HEAD:])
    add("random-head", lambda v: v[:0] + random.Random(seed).randbytes(HEAD) + v[HEAD:])
    add("zeroed-primary-backup", lambda v: (zero_both(family, v), v)[1])

    def flips(ranges, count, s):
        def edit(v):
            flip(v, ranges, count, random.Random(seed ^ s))
            if family == "ext" and ranges is header:
                ext_sb_fix(v)
            return v
        return edit
    add("flipped-header", flips(header, 24, 1))
    add("flipped-meta-1", flips(meta, 300, 2))
    add("flipped-meta-2", flips(meta, 3000, 3))
    add("huge-sizes", lambda v: (huge_sizes(family, v), v)[1])
    add("huge-tables", lambda v: (huge_tables(family, v), v)[1])
    if family != "ext":
        add("cycle", lambda v: (cycle(family, v, src), v)[1])
    else:
        add("cycle", None)
    # The partition entry claims far more than the disk holds, over the clean volume and
    # over one without its boot sector, superblock or volume header (and their backups).
    add("partition-huge", lambda v: v)
    add("partition-huge-no-header", lambda v: (zero_both(family, v), v)[1])

    cases = []
    for label, edit in mutations:
        case_name = f"{name}/{label}"
        vol = os.path.join(work, "images", f"{name}-{label}.img")
        if edit is None:
            shutil.copyfile(src, vol)
            ext_cycle(vol)
        else:
            with open(vol, "wb") as f:
                f.write(edit(bytearray(clean)))
        vdi = os.path.join(work, "images", f"{name}-{label}.vdi")
        disk = wrap(vol, vdi, mbr_type, huge_partition=label.startswith("partition-huge"))
        case = Case(case_name, vdi, family, mbr_type is None, None, FAMILY_COMMANDS[family], disk)
        case.fls = fls_pool.submit(fls_and_remove, vol)
        cases.append(case)
    return cases


def vdi_header_cases(fixtures, work, fls_pool):
    """Damaged containers: a VDI's header and block map."""
    src = os.path.join(fixtures, "fat/fat16.vdi")
    with open(src, "rb") as f:
        clean = bytearray(f.read())
    bmap = u32(clean, 0x154)
    blocks = u32(clean, 0x180)
    disk = u64(clean, 0x170)

    def disk_huge(v):
        put(v, 0x170, "<Q", 1 << 50)
        return v

    def blocks_huge(v):
        put(v, 0x180, "<I", 0x7FFFFFFF)
        put(v, 0x184, "<I", 0x7FFFFFFF)
        return v

    def map_wild(v):
        rng = random.Random(16)
        for i in range(blocks):
            if rng.random() < 0.5:
                put(v, bmap + 4 * i, "<I", rng.choice([0x7FFFFFF0, blocks + 3, 0xFFFFFFFE, 0]))
        return v

    def map_same(v):
        for i in range(blocks):      # every block is block 0's data
            if u32(v, bmap + 4 * i) < 0xFFFFFFFE:
                put(v, bmap + 4 * i, "<I", 0)
        return v

    def geometry(v):
        put(v, 0x178, "<I", 0)       # block size 0
        put(v, 0x168, "<I", 0)       # sector size 0
        return v

    cases = []
    for label, edit in [("vdi-disk-size-huge", disk_huge), ("vdi-block-count-huge", blocks_huge),
                        ("vdi-block-map-wild", map_wild), ("vdi-block-map-same", map_same),
                        ("vdi-zero-geometry", geometry),
                        ("vdi-truncated", lambda v: v[:len(v) * 2 // 5])]:
        vdi = os.path.join(work, "images", f"container-{label}.vdi")
        with open(vdi, "wb") as f:
            f.write(edit(bytearray(clean)))
        case = Case("fat16/" + label, vdi, "fat", False, None, CONTAINER_COMMANDS, disk)
        case.fls = fls_pool.submit(container_fls, vdi, disk)
        cases.append(case)
    return cases


# ---------- listings held to fls ----------

PARTITION_START = 2048  # the sector where wrap() and wrap-volume.sh put the volume
FLS_LIMIT = 10          # seconds; fls reads these volumes in well under one


def fls_listing(image, offset=None):
    """fls -r -p on a raw volume (or at `offset` sectors into a raw disk): its entries as
    (path, type, meta address, allocated), in its order, and a note when fls did not end
    well (what it printed before then still counts)."""
    argv = ["timeout", "-k", "5", str(FLS_LIMIT), "stdbuf", "-oL", "fls", "-r", "-p"]
    done = subprocess.run(argv + (["-o", str(offset)] if offset else []) + [image], capture_output=True)
    entries = []
    for line in done.stdout.decode("utf-8", "replace").splitlines():
        head, sep, path = line.partition(":\t")
        fields = head.split()
        if not sep or not fields or "/" not in fields[0]:
            continue
        entries.append((path, fields[0], fields[-1].split("(")[0].split("-")[0], "*" not in fields[1:]))
    note = None
    if done.returncode in (124, 137):
        note = f"fls did not end within {FLS_LIMIT} s"
    elif done.returncode != 0:
        note = "fls: " + (done.stderr.decode("utf-8", "replace").strip().splitlines() or ["exit status %d" % done.returncode])[0]
    return entries, note


def fls_and_remove(volume):
    try:
        return fls_listing(volume)
    finally:
        os.remove(volume)


def container_fls(vdi, disk_bytes):
    """fls on the disk that qemu-img reads from a (damaged) VDI, cut to the disk size the
    clean container has; no listing when qemu-img cannot read it."""
    raw = vdi + ".raw"
    done = subprocess.run(["qemu-img", "dd", "-f", "vdi", "-O", "raw", "if=" + vdi, "of=" + raw, "bs=1M",
                           "count=%d" % (disk_bytes >> 20)], capture_output=True, text=True)
    try:
        if done.returncode != 0:
            return [], "qemu-img cannot read the disk: " + (done.stderr.strip().splitlines() or ["?"])[0]
        return fls_listing(raw, PARTITION_START)
    finally:
        if os.path.exists(raw):
            os.remove(raw)


def unprinted(path):
    """A path of `list` as fls prints it: escapes undone, control characters as fls's '^'."""
    out, i = [], 0
    while i < len(path):
        if path.startswith("\\\\", i):
            out.append("\\")
            i += 2
        elif path.startswith("\\x", i):
            out.append("^")
            i += 4
        else:
            out.append(path[i])
            i += 1
    return "".join(out)


def fat_name(name):
    # A FAT short name is listed as its 11 characters (a folder's) or with its blanks
    # before the dot kept (a file's), where fls trims them; and where a damaged long
    # name is passed over by one reader, the other shows it in the short name's
    # capitals. FAT names are blind to case: compare them without blanks, trailing dots
    # and case.
    return name.replace(" ", "").rstrip(".").upper()


NAME_FORMS = {"fat": fat_name}
# The root folder's meta address in fls's output.
ROOT_ADDRESS = {"ntfs": "5", "ext": "2", "hfsplus": "2", "fat": "2"}


# The rules of a difference that the table below names by function; `seen` holds what
# fls and the listing show (held_to_fls).
def in_loop(entry, seen):
    # A folder that is the root or one of its own folders above it, reached again
    # through an entry that names it (a folder linked into itself, an index entry
    # that points back at the root): fls follows the loop one turn, the listing gives
    # a folder one place.
    parts = entry[0].split("/")
    above = [seen["root"]]
    for k in range(1, len(parts) + 1):
        address = seen["address"].get("/".join(parts[:k]))
        if address is not None and address in above and (k < len(parts) or "d" in entry[1]):
            return True
        above.append(address)
    return False


def named_stream(entry, seen):
    # A named data stream "file:stream" of a listed file: the listing has an entry for
    # a file, not for each of its streams.
    base, colon, stream = entry[0].rpartition(":")
    return bool(colon) and "/" not in stream and seen["key"](base) in seen["listed"]


def cut_name(entry, seen):
    # fls cuts a long name short (the 255-character FAT long name to 247 characters).
    folder, _, name = entry[0].rpartition("/")
    name = seen["key"](name)
    return len(name) >= 200 and any(n.startswith(name) for n in seen["children"].get(seen["key"](folder), ()))


UNMATCHED_LONG_NAME = ("the long name's checksum does not match the entry after it (damaged): the listing "
                       "names that entry by its own short name, fls by the long name")

# Where a Standard listing rightly lacks a name that fls lists as allocated on the same
# bytes: (family, or image name; the path as fls prints it, a regular expression, or a
# rule above; why). A name below one that a row takes is taken by the
# same row. Every other name fls lists as allocated must be in the listing, undeleted.
FLS_DIFFERENCES = [
    ("*", r"\$OrphanFiles", "fls's virtual folder of the files that no folder names"),
    ("*", in_loop, "a folder loop that fls follows one turn"),
    ("fat", r"\$MBR|\$FAT1|\$FAT2", "fls's virtual files for the boot sector and the FATs"),
    ("exfat", r"\$MBR|\$FAT1|\$FAT2", "fls's virtual files for the boot sector and the FATs"),
    ("fat", r"[^/]*\(Volume Label Entry\)", "the volume label is no file"),
    ("exfat", r"[^/]*\(Volume Label Entry\)", "the volume label is no file"),
    ("exfat", r"\$ALLOC_BITMAP|\$UPCASE_TABLE", "the allocation bitmap and up-case table are the volume's "
                                                "own entries, not files"),
    ("hfsplus", r"\$(ExtentsFile|CatalogFile|BadBlockFile|AllocationFile|StartupFile|AttributesFile)",
     "fls's entries for the special files that the volume header holds, not catalog records"),
    ("ntfs", r"\$MFT", "record 0 ($MFT) is never linked into the tree: only records above 0 are"),
    ("ntfs", named_stream, "a named data stream of a listed file"),
    ("fat", cut_name, "fls cuts a long name short"),
    # The root folder's entry count is damaged: it runs on into the data area, where a
    # folder's cluster ends inside a long name's entries and a file's data follows.
    ("fat16/flipped-header", r"L{100,}", UNMATCHED_LONG_NAME),
    ("fat32/flipped-meta-2", r"\x8bhot\u076fs", UNMATCHED_LONG_NAME + " (PHOTOS, damaged to PHCTOS)"),
]


def held_to_fls(case, listing):
    """The names fls lists as allocated that `listing` (list's stdout) lacks: (accepted
    by reason, lacking), each of the latter as [path as fls prints it, how many names
    below it lack too, whether the listing has it as deleted]."""
    entries, _ = case.fls
    form = NAME_FORMS.get(case.family, lambda n: n)

    def key(path):
        return "/".join(form(c) for c in path.split("/"))

    listed, deleted, children = set(), set(), {}
    for line in listing.splitlines():
        fields = line.split("\t", 3)
        if len(fields) != 4 or not fields[3].startswith("ROOT/"):
            continue
        path = key(unprinted(fields[3][5:]))
        if fields[1] != "0":
            deleted.add(path)
            continue
        listed.add(path)
        folder, _, name = path.rpartition("/")
        children.setdefault(folder, set()).add(name)
    rows = [r for r in FLS_DIFFERENCES if r[0] in ("*", case.family, case.name)]
    seen = {"root": ROOT_ADDRESS.get(case.family), "address": {}, "key": key, "listed": listed,
            "children": children}
    for entry in entries:
        seen["address"].setdefault(entry[0], entry[2])
    unmatched = [e for e in entries if e[3] and key(e[0]) not in listed]
    accepted, lacking, taken, tops = {}, [], {}, {}
    for entry in unmatched:
        path = entry[0]
        above = next((taken[p] for p in ancestors(path) if p in taken), None)
        if above is None:
            for _, what, why in rows:
                if what(entry, seen) if callable(what) else re.fullmatch(what, path):
                    above = why
                    break
        if above is not None:
            taken[path] = above
            accepted[above] = accepted.get(above, 0) + 1
            continue
        top = next((tops[p] for p in ancestors(path) if p in tops), None)
        if top:
            top[1] += 1
        else:
            tops[path] = [path, 0, key(path) in deleted]
            lacking.append(tops[path])
    return accepted, lacking


def ancestors(path):
    parts = path.split("/")
    return ["/".join(parts[:k]) for k in range(1, len(parts))]


# ---------- runs ----------

def written_bytes(folder):
    """The disk space the files below `folder` take (holes cost nothing)."""
    total = 0
    for d, _, files in os.walk(folder):
        for f in files:
            total += os.lstat(os.path.join(d, f)).st_blocks * 512
    return total


def run_one(probe, case, command, run_dir, sanitizer_env, limit, memory_limit):
    os.makedirs(run_dir)
    home = os.path.join(run_dir, "home")
    os.makedirs(home)
    argv = ["timeout", "-k", "5", str(limit), probe] + COMMANDS[command](case)
    env = dict(os.environ, HOME=home, TMPDIR=home, **sanitizer_env)
    start = time.monotonic()
    with open(os.path.join(run_dir, "stdout"), "wb") as out, open(os.path.join(run_dir, "stderr"), "wb") as err:
        child = subprocess.Popen(argv, cwd=run_dir, env=env, stdout=out, stderr=err, preexec_fn=limit_output)
        # wait4 gives the run's own peak resident size (timeout's and the probe's).
        _, status, usage = os.wait4(child.pid, 0)
        child.returncode = rc = os.waitstatus_to_exitcode(status)
    seconds = time.monotonic() - start
    peak = usage.ru_maxrss * 1024
    problems = []
    if rc == 124 or rc == 137:
        problems.append(f"did not end within {limit} s")
    elif rc not in (0, 1, 2):
        problems.append(f"exit status {rc}")
    if peak > memory_limit:
        problems.append(f"peak memory {peak >> 20} MiB over {memory_limit >> 20} MiB")
    written = written_bytes(os.path.join(run_dir, "out"))
    if written > case.disk_bytes:
        problems.append(f"wrote {written} bytes, more than the disk's {case.disk_bytes}")
    with open(os.path.join(run_dir, "stdout"), "rb") as f:
        said = f.read().decode("utf-8", "replace")
    if rc == 0 and command == "export" and "work done" not in said:
        problems.append("exit status 0 for an export that was not whole")
    # A mode that finds nothing to list refuses the volume, never lists nothing as done.
    if rc == 0 and command in ("list-adv", "list-deep") and not said.strip():
        problems.append("exit status 0 for a listing of nothing")
    with open(os.path.join(run_dir, "stderr"), "rb") as f:
        text = f.read().decode("utf-8", "replace")
    # A failure or a refusal says what went wrong, on stderr.
    if rc in (1, 2) and not text.strip():
        problems.append(f"exit status {rc} with nothing on stderr")
    for mark in ("AddressSanitizer", "LeakSanitizer", "runtime error:", "UndefinedBehaviorSanitizer"):
        if mark in text:
            problems.append("sanitizer report: " + mark)
            break
    stray = sorted(set(os.listdir(run_dir)) - {"stdout", "stderr", "home", "out"})
    if stray:
        problems.append("written outside --out: " + ", ".join(stray))
    if os.listdir(home):
        problems.append("written to HOME/TMPDIR: " + ", ".join(sorted(os.listdir(home))))
    # What was written is of no further use; keep the folder for the failures only.
    if not problems:
        shutil.rmtree(run_dir)
    # A Standard listing that ends well is held to fls's (held_to_fls).
    return rc, seconds, peak, problems, said if command == "list" and rc == 0 else None


def digest(path):
    h = hashlib.sha1()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def tree(root, skip):
    found = set()
    for d, dirs, files in os.walk(root):
        if os.path.abspath(d) == os.path.abspath(skip):
            dirs[:] = []
            continue
        for f in files:
            found.add(os.path.relpath(os.path.join(d, f), root))
    return found


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("probe")
    ap.add_argument("fixtures")
    ap.add_argument("work")
    ap.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1))
    ap.add_argument("--timeout", type=int, default=20)
    ap.add_argument("--memory-mib", type=int, default=1024, help="peak resident size a run may reach")
    args = ap.parse_args()
    probe = os.path.abspath(args.probe)
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "images"))
    os.makedirs(os.path.join(work, "runs"))

    made = time.monotonic()
    # fls reads each volume beside the making of the next ones (make_volume_cases).
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool, \
            concurrent.futures.ThreadPoolExecutor(args.jobs) as fls_pool:
        parts = list(pool.map(lambda b: make_volume_cases(b, args.fixtures, work, fls_pool), BASES))
        cases = [c for part in parts for c in part] + vdi_header_cases(args.fixtures, work, fls_pool)
        for c in cases:
            c.fls = c.fls.result()
    made = time.monotonic() - made

    # The file each extract reads: the first undeleted file the clean volume lists.
    clean_lists = {}
    for c in cases:
        base = c.name.split("/")[0]
        if c.name.endswith("/clean"):
            text = subprocess.run([probe] + COMMANDS["list"](c), capture_output=True, text=True).stdout
            files = [line.split("\t")[3] for line in text.splitlines()
                     if line.startswith("F\t0\t") and "/$" not in line]
            clean_lists[base] = files[0] if files else "ROOT/none"
    for c in cases:
        c.extract = clean_lists.get(c.name.split("/")[0], "ROOT/none")

    before = {c.image: digest(c.image) for c in cases}
    outside_before = tree(work, os.path.join(work, "runs"))
    sanitizer_env = {"ASAN_OPTIONS": "detect_leaks=1:abort_on_error=0:exitcode=86",
                     "UBSAN_OPTIONS": "print_stacktrace=1:halt_on_error=1:exitcode=87"}
    jobs = []
    for i, c in enumerate(cases):
        for command in c.commands:
            jobs.append((c, command, os.path.join(work, "runs", f"{i:03d}-{command}")))
    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        results = list(pool.map(lambda j: run_one(probe, j[0], j[1], j[2], sanitizer_env, args.timeout,
                                                   args.memory_mib << 20), jobs))
    elapsed = time.monotonic() - started

    failures = []
    for (c, command, run_dir), (rc, seconds, peak, problems, _) in zip(jobs, results):
        for p in problems:
            failures.append(f"{c.name} {command}: {p} (see {run_dir})")
    compared = []
    for (c, command, run_dir), (_, _, _, _, listing) in zip(jobs, results):
        if listing is None:
            continue
        accepted, lacking = held_to_fls(c, listing)
        compared.append((c, accepted, lacking))
        if lacking:
            names = ", ".join(p + (" (listed as deleted)" if d else "") + (f" (and {n} names below it)" if n else "")
                              for p, n, d in lacking[:8])
            more = f" and {len(lacking) - 8} more" if len(lacking) > 8 else ""
            failures.append(f"{c.name} list: names that fls lists as allocated on the same bytes are not listed "
                            f"({len(lacking)}): {names}{more}")
    for c in cases:
        if digest(c.image) != before[c.image]:
            failures.append(f"{c.name}: the image was changed")
    extra = tree(work, os.path.join(work, "runs")) - outside_before
    for path in sorted(extra):
        failures.append(f"written outside the runs' folders: {path}")

    # The table: one row per image, one column per command, "status seconds".
    names = list(COMMANDS)
    by_case = {}
    for (c, command, _), (rc, seconds, peak, problems, _) in zip(jobs, results):
        by_case.setdefault(c.name, {})[command] = f"{rc}{'!' if problems else ''} {seconds:.2f}"
    width = max(len(c.name) for c in cases)
    lines = [f"corrupt-image corpus: {len(cases)} images, {len(jobs)} probe runs, {args.jobs} at a time; "
             f"images made in {made:.1f} s, runs took {elapsed:.1f} s; time limit {args.timeout} s a run",
             "cell: exit status (! = failed check) and seconds; '-' = command not run on that image", "",
             "image".ljust(width) + "  " + "  ".join(n.ljust(11) for n in names)]
    for c in cases:
        row = by_case.get(c.name, {})
        lines.append(c.name.ljust(width) + "  " + "  ".join(row.get(n, "-").ljust(11) for n in names))
    slowest = max(zip(jobs, results), key=lambda x: x[1][1])
    lines.append("")
    lines.append(f"slowest run: {slowest[0][0].name} {slowest[0][1]} {slowest[1][1]:.2f} s")
    largest = max(zip(jobs, results), key=lambda x: x[1][2])
    lines.append(f"largest run: {largest[0][0].name} {largest[0][1]} peak {largest[1][2] / (1 << 20):.1f} MiB "
                 f"(limit {args.memory_mib} MiB)")
    reasons = {}
    for _, accepted, _ in compared:
        for why, n in accepted.items():
            reasons[why] = reasons.get(why, 0) + n
    lines.append(f"listings held to fls: {len(compared)} exit-0 Standard listings, "
                 f"{sum(sum(e[3] for e in c.fls[0]) for c, _, _ in compared)} names fls lists as allocated; "
                 "the differences the table accepts:")
    lines += [f"  {n:5d}  {why}" for why, n in sorted(reasons.items(), key=lambda x: -x[1])]
    unread = [(c, c.fls[1]) for c, _, _ in compared if c.fls[1]]
    if unread:
        lines.append("listings held only to what fls read before it stopped:")
        lines += [f"  {c.name}: {note} ({len(c.fls[0])} entries)" for c, note in unread]
    lines.append(f"failures: {len(failures)}")
    lines += ["  " + f for f in failures]
    table = "\n".join(lines) + "\n"
    with open(os.path.join(work, "corpus-table.txt"), "w") as f:
        f.write(table)
    sys.stdout.write(table)
    if not failures:
        shutil.rmtree(os.path.join(work, "images"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
