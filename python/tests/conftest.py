"""Fixtures of the pdos_sum tests: the repository's files, the pdos binary,
and a large generated PDOS file."""

import os
import pathlib
import shutil

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples"
BAD = ROOT / "tests" / "fixtures" / "bad"


def write_pdos(path, records, nt, nspin, species=("Fe", "O", "Ni")):
    """Writes a PDOS file of records orbital records on an nt-point grid,
    every value in the fixed-point form; returns its size in bytes."""
    rows = "".join(
        "".join(f"{0.001 * (i + 1) + 0.5 * j:15.8f}" for j in range(nspin)) + "\n"
        for i in range(nt)
    )
    head = (
        f"<pdos>\n<nspin>{nspin}</nspin>\n<norbitals>{records}</norbitals>\n"
        f"<npoints>{nt}</npoints>\n<energy_values units=\"eV\">\n"
        + "".join(f"{-10 + 0.01 * i:20.5f}\n" for i in range(nt))
        + "</energy_values>\n"
    )
    with open(path, "w") as f:
        f.write(head)
        for r in range(records):
            sp = species[r % len(species)]
            f.write(
                f'<orbital\n index="{r + 1}"\n atom_index="{r // 9 + 1}"\n'
                f' species="{sp}"\n position="0.0 0.0 0.0"\n n="3"\n l="{r // 3 % 3}"\n'
                f' m="0"\n z="1"\n>\n<data>\n'
            )
            f.write(rows)
            f.write("</data>\n</orbital>\n")
        f.write("</pdos>\n")
    return os.path.getsize(path)


@pytest.fixture(scope="session")
def pdos_binary():
    path = os.environ.get("PDOS_BINARY") or shutil.which("pdos")
    if not path or not os.access(path, os.X_OK):
        pytest.skip("the pdos binary is not given (PDOS_BINARY)")
    return path


@pytest.fixture(scope="session")
def large_file(tmp_path_factory):
    """About 300 MB: 2400 records of 4800 points and two spin components."""
    path = tmp_path_factory.mktemp("large") / "large.pdos"
    write_pdos(path, records=2400, nt=4800, nspin=2)
    return path
