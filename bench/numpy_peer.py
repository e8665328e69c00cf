"""The peer of pdos_sum.read: a plain numpy reader of a PDOS file, the tag
and attribute lines in Python, each data block with numpy.fromstring.

    numpy_peer.py FILE    prints the shapes of what it read
"""

import re
import sys

import numpy as np

ATTR = re.compile(r'\s*(index|atom_index|species|n|l|m|z)="([^"]*)"')


def read(path):
    energy, orbitals, blocks = [], [], []
    nspin = 0
    attrs = {}
    with open(path) as f:
        for line in f:
            s = line.strip()
            if s.startswith("<nspin>"):
                nspin = int(s[7:s.index("</nspin>")])
            elif s.startswith("<energy_values"):
                for line in f:
                    if line.strip() == "</energy_values>":
                        break
                    energy.append(float(line))
            elif s == "<data>":
                rows = []
                for line in f:
                    if line.startswith("</data>"):
                        break
                    rows.append(line)
                blocks.append(np.fromstring("".join(rows), sep=" "))
                orbitals.append(
                    (int(attrs["index"]), int(attrs["atom_index"]), attrs["species"],
                     int(attrs["n"]), int(attrs["l"]), int(attrs["m"]), int(attrs["z"])))
            else:
                m = ATTR.match(line)
                if m:
                    attrs[m.group(1)] = m.group(2)
    nt = len(energy)
    data = np.array(blocks).reshape(len(blocks), nt, nspin)
    dtype = [("index", "i4"), ("atom_index", "i4"), ("species", "U6"), ("n", "i4"),
             ("l", "i4"), ("m", "i4"), ("z", "i4")]
    return np.array(energy), nspin, np.array(orbitals, dtype=dtype), data


if __name__ == "__main__":
    e, nspin, orbitals, data = read(sys.argv[1])
    print(e.shape, nspin, orbitals.shape, data.shape)
