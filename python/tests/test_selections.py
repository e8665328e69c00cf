"""The selections of pdos_sum (unions, orbital names, curves of several
selections) against numpy sums over a generated file whose values are known
here."""

import numpy as np
import pytest

import pdos_sum

# Atoms 1 and 2 are Fe, 3 is Co, 4 is O: 3d (every m, z 1 and 2 on atom 1)
# and 4s on the metals, 2s and 2p on O.
ATOMS = {1: "Fe", 2: "Fe", 3: "Co", 4: "O"}


def orbitals():
    out = []
    for atom, species in ATOMS.items():
        if species == "O":
            shells = [(2, 0, 1), (2, 1, 1)]
        else:
            shells = [(3, 2, 1), (4, 0, 1)] + ([(3, 2, 2)] if atom == 1 else [])
        for n, l, z in shells:
            for m in range(-l, l + 1):
                out.append(dict(atom=atom, species=species, n=n, l=l, m=m, z=z))
    return out


@pytest.fixture(scope="module")
def generated(tmp_path_factory):
    """The file, its attributes and its values as the file's text reads them."""
    rng = np.random.default_rng(24)
    nt, nspin = 61, 2
    energy = np.round(np.linspace(-6, 6, nt), 5)
    orbs = orbitals()
    values = np.round(rng.random((len(orbs), nt, nspin)) * 3, 8)
    path = tmp_path_factory.mktemp("sel") / "sel.pdos"
    with open(path, "w") as f:
        f.write(f"<pdos>\n<nspin>{nspin}</nspin>\n<norbitals>{len(orbs)}</norbitals>\n")
        f.write('<energy_values units="eV">\n')
        f.write("".join(f"{e:20.5f}\n" for e in energy))
        f.write("</energy_values>\n")
        for i, o in enumerate(orbs):
            f.write(
                f'<orbital\n index="{i + 1}"\n atom_index="{o["atom"]}"\n'
                f' species="{o["species"]}"\n position="0 0 0"\n n="{o["n"]}"\n'
                f' l="{o["l"]}"\n m="{o["m"]}"\n z="{o["z"]}"\n>\n<data>\n'
            )
            for row in values[i]:
                f.write("".join(f"{v:15.8f}" for v in row) + "\n")
            f.write("</data>\n</orbital>\n")
        f.write("</pdos>\n")
    attrs = {k: np.array([o[k] for o in orbs]) for k in ("atom", "species", "n", "l", "m", "z")}
    return path, attrs, values


def is_(a, species=None, n=None, l=None, ms=None, atoms=None):
    """The mask of the orbitals with these attributes, written out in numpy."""
    mask = np.ones(len(a["atom"]), bool)
    if species is not None:
        mask &= a["species"] == species
    if atoms is not None:
        mask &= np.isin(a["atom"], atoms)
    if n is not None:
        mask &= a["n"] == n
    if l is not None:
        mask &= a["l"] == l
    if ms is not None:
        mask &= np.isin(a["m"], ms)
    return mask


# The convention: p m = -1 y, 0 z, 1 x; d m = -2 xy, -1 yz, 0 z2, 1 xz, 2 x2-y2.
MASKS = {
    "Fe:3d": lambda a: is_(a, "Fe", 3, 2),
    "Fe:3d,m=-2|-1|1": lambda a: is_(a, "Fe", 3, 2, [-2, -1, 1]),
    "Fe:3d(t2g)": lambda a: is_(a, "Fe", 3, 2, [-2, -1, 1]),
    "Fe:3d(eg)": lambda a: is_(a, "Fe", 3, 2, [0, 2]),
    "Fe:d(xy)": lambda a: is_(a, "Fe", l=2, ms=[-2]),
    "Fe:d(x2-y2|yz)": lambda a: is_(a, "Fe", l=2, ms=[2, -1]),
    "all:d(z2)": lambda a: is_(a, l=2, ms=[0]),
    "O:2p(z)": lambda a: is_(a, "O", 2, 1, [0]),
    "O:p(x|y)": lambda a: is_(a, "O", l=1, ms=[1, -1]),
    "all:n=2|4": lambda a: np.isin(a["n"], [2, 4]),
    "all:l=0|1,z=1": lambda a: np.isin(a["l"], [0, 1]) & (a["z"] == 1),
    "1:z=2|3": lambda a: (a["atom"] == 1) & np.isin(a["z"], [2, 3]),
    "Fe:3d+Co:3d": lambda a: is_(a, "Fe", 3, 2) | is_(a, "Co", 3, 2),
    "2-3:d(t2g)+Fe:3d(eg)+4:p": lambda a: is_(a, l=2, ms=[-2, -1, 1], atoms=[2, 3])
    | is_(a, "Fe", 3, 2, [0, 2])
    | is_(a, l=1, atoms=[4]),
}


def test_select_takes_the_orbitals_of_each_form(generated):
    path, attrs, _ = generated
    f = pdos_sum.read(path)
    for selection, rule in MASKS.items():
        assert np.array_equal(f.select(selection), rule(attrs)), selection


def test_sums_against_numpy(generated):
    path, attrs, values = generated
    selections = list(MASKS)
    e, sums = pdos_sum.sum(path, *selections)
    for k, selection in enumerate(selections):
        want = values[MASKS[selection](attrs)].sum(axis=0)
        np.testing.assert_allclose(sums[k], want, rtol=1e-12, atol=0, err_msg=selection)


def test_t2g_and_eg_add_up_to_d(generated):
    path, _, _ = generated
    e, (t2g, eg, d) = pdos_sum.sum(path, "Fe:3d(t2g)", "Fe:3d(eg)", "Fe:3d")
    np.testing.assert_allclose(t2g + eg, d, rtol=1e-12, atol=0)
    assert (t2g > 0).all() and (eg > 0).all()


@pytest.mark.parametrize(
    "a,b",
    [
        ("Fe:3d", "Co:3d"),  # apart
        ("Fe:3d", "1:d(t2g)"),  # the second inside the first
        ("1-2:d(xy|z2)", "Fe:3d(eg)"),  # overlapping in Fe z2
        ("all:n=3", "Fe"),  # overlapping in Fe 3d
    ],
)
def test_a_curve_is_the_sum_of_its_parts_less_their_overlap(generated, a, b):
    path, attrs, values = generated
    f = pdos_sum.read(path)
    both = f.select(a) & f.select(b)
    e, (ab, sa, sb) = pdos_sum.sum(path, f"{a}+{b}", a, b)
    overlap = values[both].sum(axis=0)
    np.testing.assert_allclose(ab, sa + sb - overlap, rtol=1e-12, atol=1e-12)
    # And once each orbital, in the union.
    np.testing.assert_allclose(
        ab, values[f.select(a) | f.select(b)].sum(axis=0), rtol=1e-12, atol=0
    )


@pytest.mark.parametrize(
    "selection,reason",
    [
        ("O:2p(t2g)", "t2g names d orbitals and needs a d shell (l=2), but 2p is a p shell"),
        ("Fe:d(t2g),m=0", "m is given twice"),
        ("Fe:m=1|", "expected an integer"),
        ("Fe+", "after +"),
        ("Fe:d(dxy)", "unknown orbital name dxy"),
    ],
)
def test_a_selection_off_the_new_grammar(generated, selection, reason):
    path, _, _ = generated
    f = pdos_sum.read(path)
    for call in (lambda: f.select(selection), lambda: pdos_sum.sum(path, selection)):
        with pytest.raises(pdos_sum.PdosError) as err:
            call()
        assert reason in str(err.value)


def test_a_term_that_matches_nothing_is_named(generated):
    path, _, _ = generated
    with pytest.raises(pdos_sum.PdosError) as err:
        pdos_sum.sum(path, "Fe:3d+Mn:3d")
    assert str(err.value).startswith("selection Mn:3d of Fe:3d+Mn:3d matches no orbital")
