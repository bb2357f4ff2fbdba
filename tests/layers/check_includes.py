#!/usr/bin/env python3
"""Checks the core's includes against its libraries' links.

    check_includes.py SOURCE_ROOT CORE_LAYERS

CORE_LAYERS is the file the build writes (cmake/core_layers.cmake): one line per core
library, "name|folder|link;link...|public;public...|source;source...". A file belongs to
the library that lists it among its sources; a header not listed belongs to the library
that lists the .cpp of its name, or else to the one library of its folder. Every project
header a library's file includes ("folder/name.h") must belong to the library itself, to
a library it links, or to one that such a library links PUBLIC (its headers hand theirs
on); and no library may reach itself through its links. So nothing below includes a
header from above it: the readers never reach into the parsers, the parsers never into
the volume finder or the browser.
Prints one line per fault; the exit status is 1 when there is one.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def read_layers(path):
    libraries = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            name, folder, links, public, sources = line.split("|")
            libraries[name] = {
                "folder": os.path.normpath(folder),
                "links": [link for link in links.split(";") if link],
                "public": [link for link in public.split(";") if link],
                "sources": [os.path.normpath(s) for s in sources.split(";") if s],
            }
    return libraries


def reachable(libraries, start, first, then):
    """The libraries `start` reaches through its `first` links, then their `then` links."""
    seen = set()
    todo = list(libraries[start][first])
    while todo:
        lib = todo.pop()
        if lib in seen or lib not in libraries:
            continue
        seen.add(lib)
        todo.extend(libraries[lib][then])
    return seen


def owners(root, libraries):
    """Maps every file of the core (root-relative) to its library; a second map holds
    the headers that more than one library could own."""
    owner = {}
    for name, lib in libraries.items():
        for source in lib["sources"]:
            owner[source] = name
    by_cpp = {os.path.splitext(s)[0]: owner[s] for s in list(owner) if s.endswith(".cpp")}
    by_folder = {}
    for name, lib in libraries.items():
        by_folder.setdefault(lib["folder"], []).append(name)
    ambiguous = {}
    for folder, names in by_folder.items():
        directory = os.path.join(root, folder)
        if not os.path.isdir(directory):
            continue
        for entry in sorted(os.listdir(directory)):
            if not entry.endswith(".h"):
                continue
            header = os.path.normpath(os.path.join(folder, entry))
            if header in owner:
                continue
            stem = os.path.splitext(header)[0]
            if stem in by_cpp:
                owner[header] = by_cpp[stem]
            elif len(names) == 1:
                owner[header] = names[0]
            else:
                ambiguous[header] = names
    return owner, ambiguous


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    root, layers = sys.argv[1], sys.argv[2]
    libraries = read_layers(layers)
    faults = []
    linked = {name: reachable(libraries, name, "links", "links") for name in libraries}
    for name in sorted(libraries):
        if name in linked[name]:
            faults.append(f"{name}: links itself through {', '.join(sorted(libraries[name]['links']))}")
    # What a library's files may include: its own headers, those of the libraries it
    # links and those their headers hand on.
    usable = {name: reachable(libraries, name, "links", "public") for name in libraries}
    owner, ambiguous = owners(root, libraries)
    for header, names in sorted(ambiguous.items()):
        faults.append(f"{header}: in the folder of {', '.join(names)}; list it in the sources of its library")
    checked = 0
    for path, lib in sorted(owner.items()):
        full = os.path.join(root, path)
        if not os.path.isfile(full):
            continue
        checked += 1
        with open(full, encoding="utf-8", errors="replace") as f:
            text = f.read()
        for included in INCLUDE.findall(text):
            target = os.path.normpath(included)
            if not os.path.isfile(os.path.join(root, target)):
                # Not a project path from the top of the tree: a system or generated header.
                continue
            if target in ambiguous:
                continue
            other = owner.get(target)
            if other is None:
                faults.append(f"{path} ({lib}): includes {target}, which no core library holds")
            elif other != lib and other not in usable[lib]:
                faults.append(f"{path} ({lib}): includes {target} of {other}, which {lib} neither links nor reaches through a PUBLIC link")
    for fault in faults:
        print(fault)
    if checked == 0:
        print(f"no core files found under {root} from {layers}")
        return 1
    print(f"{checked} files of {len(libraries)} core libraries checked, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
