#!/usr/bin/env python3
"""Checks that the files of one folder include only headers of their own or lower layers.

  check_layers.py FOLDER LAYER=REGEX ...

LAYER=REGEX pairs come bottom first, as the folder's CMakeLists.txt declares
them; a file belongs to the first layer whose REGEX matches its path below
FOLDER. Tests (*_test.cc) may reach higher to build their fixtures and are
not checked. Prints one line per fault and exits 1 when there is any: a file
of no layer, or an include of a header of a higher layer.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def main(argv):
    folder = os.path.normpath(argv[1])
    layers = [(name, re.compile(pattern)) for name, pattern in
              (pair.split('=', 1) for pair in argv[2:])]
    prefix = os.path.basename(folder) + '/'

    def layer_of(path):
        for rank, (_, pattern) in enumerate(layers):
            if pattern.search(path):
                return rank
        return None

    faults = []
    for directory, _, names in sorted(os.walk(folder)):
        for name in sorted(names):
            if not name.endswith(('.cc', '.h')) or name.endswith('_test.cc'):
                continue
            path = os.path.relpath(os.path.join(directory, name), folder)
            rank = layer_of(path)
            if rank is None:
                faults.append('%s%s: belongs to no layer' % (prefix, path))
                continue
            with open(os.path.join(folder, path), errors='replace') as text:
                for number, line in enumerate(text, 1):
                    match = INCLUDE.match(line)
                    if not match or not match.group(1).startswith(prefix):
                        continue
                    target = layer_of(match.group(1)[len(prefix):])
                    if target is not None and target > rank:
                        faults.append('%s%s:%d: layer %s includes %s of higher layer %s' % (
                            prefix, path, number, layers[rank][0], match.group(1),
                            layers[target][0]))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
