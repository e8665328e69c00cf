"""The curves of pdos sum and pdos_sum.sum after the scan (shift, window,
broadening, per-atom, normalisation, running integral) against numpy
computations of their definitions written here, on generated files; and
the tables that other tools read (named columns, CSV)."""

import io
import subprocess

import numpy as np
import pytest

import pdos_sum
from conftest import EXAMPLES

# Records of the generated file: (atom, species, n, l, m, z).
RECORDS = (
    [(1, "Fe", 3, 2, m, 1) for m in range(-2, 3)]
    + [(1, "Fe", 4, 0, 0, 1)]
    + [(2, "Fe", 3, 2, m, 1) for m in range(-2, 3)]
    + [(3, "O", 2, 1, m, 1) for m in range(-1, 2)]
    + [(4, "O", 2, 1, m, 1) for m in range(-1, 2)]
    + [(5, "O", 2, 1, m, 1) for m in range(-1, 2)]
)


def make_file(path, energy, nspin=2, seed=7, records=RECORDS, zero_spin=None, noise=0.01):
    """Writes a PDOS file of the records on the grid, each block a few
    peaks plus noise (spin component zero_spin all zero), and returns the
    energies and blocks as written (the text read back with float)."""
    rng = np.random.default_rng(seed)
    nt = len(energy)
    e_text = [f"{e:.10f}" for e in energy]
    blocks = []
    out = io.StringIO()
    out.write(f"<pdos>\n<nspin>{nspin}</nspin>\n<norbitals>{len(records)}</norbitals>\n")
    out.write(f'<npoints>{nt}</npoints>\n<energy_values units="eV">\n')
    out.write("".join(f"        {t}\n" for t in e_text))
    out.write("</energy_values>\n")
    mid = 0.5 * (energy[0] + energy[-1])
    span = energy[-1] - energy[0]
    for r, (atom, sp, n, l, m, z) in enumerate(records):
        vals = np.zeros((nt, nspin))
        for j in range(nspin):
            for _ in range(2):
                c = mid + 0.3 * span * (rng.random() - 0.5)
                w = 0.2 + 0.5 * rng.random()
                vals[:, j] += (0.5 + rng.random()) * np.exp(-((energy - c) / w) ** 2)
            vals[:, j] += noise * rng.random(nt)
        if zero_spin is not None:
            vals[:, zero_spin] = 0
        text = [[f"{v:.8f}" for v in row] for row in vals]
        blocks.append(np.array([[float(t) for t in row] for row in text]))
        out.write(
            f'<orbital\n index="{r + 1}"\n atom_index="{atom}"\n species="{sp}"\n'
            f' position="0 0 0"\n n="{n}"\n l="{l}"\n m="{m}"\n z="{z}"\n>\n<data>\n'
        )
        out.write("".join(" ".join(row) + "\n" for row in text))
        out.write("</data>\n</orbital>\n")
    out.write("</pdos>\n")
    path.write_text(out.getvalue())
    return np.array([float(t) for t in e_text]), blocks


def picked(blocks, records, want):
    """The file-order sum of the records for which want(record) holds, and
    the number of distinct atoms among them."""
    acc = np.zeros_like(blocks[0])
    atoms = set()
    for rec, b in zip(records, blocks):
        if want(rec):
            acc = acc + b
            atoms.add(rec[0])
    return acc, len(atoms)


FE_3D = lambda r: r[1] == "Fe" and r[2] == 3 and r[3] == 2  # noqa: E731
O_2P = lambda r: r[1] == "O" and r[2] == 2 and r[3] == 1  # noqa: E731
ALL = lambda r: True  # noqa: E731


def step_of(energy):
    return (energy[-1] - energy[0]) / (len(energy) - 1)


def gauss_direct(y, d, sigma):
    """The gaussian convolution, weights exp(-k^2 d^2 / 2 sigma^2) for
    |k d| <= 4 sigma normalised to 1, zero outside the grid."""
    k = np.arange(-len(y) - int(4 * sigma / d) - 2, len(y) + int(4 * sigma / d) + 3)
    k = k[np.abs(k * d) <= 4 * sigma]
    w = np.exp(-((k * d) ** 2) / (2 * sigma**2))
    w /= w.sum()
    K = (len(k) - 1) // 2
    return np.convolve(y, w)[K : K + len(y)]


def lorentz_direct(y, d, gamma):
    """sum_j w(|i - j|) y_j with w(k) = (d/pi)(gamma/2)/((k d)^2 + (gamma/2)^2)
    over the whole grid, neither cut nor normalised."""
    nt = len(y)
    k = np.arange(-(nt - 1), nt)
    w = d / np.pi * (gamma / 2) / ((k * d) ** 2 + (gamma / 2) ** 2)
    return np.convolve(y, w)[nt - 1 : 2 * nt - 1]


def running_integral(e, y):
    return np.concatenate([[0.0], np.cumsum(0.5 * (y[1:] + y[:-1]) * np.diff(e))])


def close(a, b, rel=1e-12):
    scale = max(np.max(np.abs(b)), 1e-300)
    assert a.shape == b.shape
    assert np.max(np.abs(a - b)) <= rel * scale, np.max(np.abs(a - b)) / scale


@pytest.fixture(scope="module")
def uniform(tmp_path_factory):
    path = tmp_path_factory.mktemp("curves") / "uniform.pdos"
    energy, blocks = make_file(path, np.linspace(-10, 10, 801))
    return path, energy, blocks


# --- the definitions ------------------------------------------------------


@pytest.mark.parametrize(
    "kw",
    [
        dict(shift=-1.25),
        dict(fermi=2.5, window="-3:4"),
        dict(window=(None, -2.0)),
        dict(window="0.5:"),
        dict(fermi=1.0, window=":0"),
    ],
    ids=str,
)
def test_shift_and_window(uniform, kw):
    path, energy, blocks = uniform
    e0 = kw.get("shift", kw.get("fermi", 0.0))
    e = energy - e0
    lo, hi = -np.inf, np.inf
    w = kw.get("window")
    if isinstance(w, str):
        a, b = w.split(":")
        lo = float(a) if a else lo
        hi = float(b) if b else hi
    elif w is not None:
        lo = w[0] if w[0] is not None else lo
        hi = w[1] if w[1] is not None else hi
    keep = (e >= lo) & (e <= hi)
    got_e, got = pdos_sum.sum(path, "Fe:3d", "O:2p", **kw)
    assert np.array_equal(got_e, e[keep])
    for k, sel in enumerate((FE_3D, O_2P)):
        assert np.array_equal(got[k], picked(blocks, RECORDS, sel)[0][keep])


@pytest.mark.parametrize("sigma", [0.1, 0.137, 0.5, 30.0])
def test_gaussian_against_a_direct_convolution(uniform, sigma):
    path, energy, blocks = uniform
    d = step_of(energy)
    _, got = pdos_sum.sum(path, "Fe:3d", "all", gauss=sigma)
    for k, sel in enumerate((FE_3D, ALL)):
        raw = picked(blocks, RECORDS, sel)[0]
        for j in range(2):
            close(got[k][:, j], gauss_direct(raw[:, j], d, sigma))


@pytest.mark.parametrize("gamma", [0.05, 0.3, 4.0])
def test_lorentzian_against_a_direct_sum_over_the_whole_grid(uniform, gamma):
    path, energy, blocks = uniform
    d = step_of(energy)
    _, got = pdos_sum.sum(path, "Fe:3d", "O:2p", lorentz=gamma)
    for k, sel in enumerate((FE_3D, O_2P)):
        raw = picked(blocks, RECORDS, sel)[0]
        for j in range(2):
            close(got[k][:, j], lorentz_direct(raw[:, j], d, gamma))


def test_lorentzian_on_a_long_grid_stays_within_1e_12_of_the_direct_sum(tmp_path):
    energy, blocks = make_file(
        tmp_path / "long.pdos", np.linspace(-30, 30, 9001), records=RECORDS[:2]
    )
    _, got = pdos_sum.sum(tmp_path / "long.pdos", "1", lorentz=0.1)
    raw = blocks[0] + blocks[1]
    for j in range(2):
        close(got[0][:, j], lorentz_direct(raw[:, j], step_of(energy), 0.1))


@pytest.mark.parametrize("sigma", [0.05, 0.2, 0.6])
def test_gaussian_broadening_keeps_the_area_of_an_interior_peak(tmp_path, sigma):
    path = tmp_path / "peak.pdos"
    energy, blocks = make_file(path, np.linspace(-10, 10, 801), records=RECORDS[:1], noise=0)
    _, got = pdos_sum.sum(path, "1", gauss=sigma)
    for j in range(2):
        area = np.trapz(blocks[0][:, j], energy)
        assert abs(np.trapz(got[0][:, j], energy) - area) < 1e-6
        # And the peak is lower: the values did change.
        assert got[0][:, j].max() < blocks[0][:, j].max()


def test_broadening_comes_before_the_window(uniform):
    path, energy, _ = uniform
    e_all, whole = pdos_sum.sum(path, "Fe:3d", gauss=0.3, fermi=0.5)
    e_cut, cut = pdos_sum.sum(path, "Fe:3d", gauss=0.3, fermi=0.5, window="-1:1")
    keep = (e_all >= -1) & (e_all <= 1)
    assert np.array_equal(e_cut, e_all[keep])
    assert np.array_equal(cut, whole[:, keep])


@pytest.mark.parametrize("irregular", [300, 2, 800])
def test_a_grid_that_is_not_uniform_is_refused(tmp_path, pdos_binary, irregular):
    grid = np.linspace(-10, 10, 801)
    grid[irregular:] += 2e-5  # one step 2e-5 eV longer than the first
    path = tmp_path / "bumpy.pdos"
    make_file(path, grid, records=RECORDS[:3])
    for kw in (dict(gauss=0.1), dict(lorentz=0.1)):
        with pytest.raises(pdos_sum.PdosError, match=f"point {irregular + 1} "):
            pdos_sum.sum(path, "Fe", **kw)
    run = subprocess.run(
        [pdos_binary, "sum", "--gauss", "0.1", str(path), "Fe"], capture_output=True, text=True
    )
    assert run.returncode == 1 and run.stdout == ""
    assert f"uniform energy grid" in run.stderr and f"point {irregular + 1} " in run.stderr
    # Without broadening the grid is fine.
    assert pdos_sum.sum(path, "Fe")[1].shape == (1, 801, 2)


def test_steps_within_the_tolerance_are_uniform(tmp_path):
    grid = np.linspace(-10, 10, 801)
    grid[400:] += 5e-6
    path = tmp_path / "nearly.pdos"
    energy, blocks = make_file(path, grid, records=RECORDS[:3])
    _, got = pdos_sum.sum(path, "Fe", gauss=0.1)
    raw = blocks[0] + blocks[1] + blocks[2]
    close(got[0][:, 0], gauss_direct(raw[:, 0], step_of(energy), 0.1))


@pytest.mark.parametrize("normalize", [None, "max", "area"])
@pytest.mark.parametrize("per_atom", [False, True])
def test_per_atom_normalize_and_integral_on_the_kept_points(uniform, normalize, per_atom):
    path, energy, blocks = uniform
    e = energy - 0.75
    keep = (e >= -4) & (e <= 3)
    d = step_of(energy)
    e_got, got, n_got = pdos_sum.sum(
        path, "Fe:3d", "O:2p", "all", fermi=0.75, window="-4:3", gauss=0.15,
        per_atom=per_atom, normalize=normalize, integrate=True,
    )
    assert np.array_equal(e_got, e[keep])
    for k, sel in enumerate((FE_3D, O_2P, ALL)):
        raw, atoms = picked(blocks, RECORDS, sel)
        for j in range(2):
            y = gauss_direct(raw[:, j], d, 0.15)[keep]
            if per_atom:
                y = y / atoms
            if normalize == "max":
                y = y / y.max()
            elif normalize == "area":
                y = y / np.trapz(y, e[keep])
            close(got[k][:, j], y)
            close(n_got[k][:, j], running_integral(e[keep], y))
            if normalize == "area":
                assert abs(n_got[k][-1, j] - 1) < 1e-12


@pytest.mark.parametrize("normalize", ["max", "area"])
def test_a_zero_divisor_leaves_the_component_with_a_warning(tmp_path, normalize):
    path = tmp_path / "zero.pdos"
    energy, blocks = make_file(path, np.linspace(-5, 5, 201), records=RECORDS[:2], zero_spin=1)
    with pytest.warns(UserWarning, match="Fe down has .* of 0 on the kept energies"):
        _, got = pdos_sum.sum(path, "Fe", normalize=normalize)
    raw = blocks[0] + blocks[1]
    assert np.array_equal(got[0][:, 1], np.zeros(201))
    divisor = raw[:, 0].max() if normalize == "max" else np.trapz(raw[:, 0], energy)
    close(got[0][:, 0], raw[:, 0] / divisor)


def test_keyword_errors():
    f = EXAMPLES / "bafeo3.pdos"
    for kw, words in [
        (dict(shift=1, fermi=1), "exclude"),
        (dict(gauss=0.1, lorentz=0.1), "exclude"),
        (dict(gauss=0), "positive"),
        (dict(lorentz=float("nan")), "positive"),
        (dict(fermi=float("inf")), "finite"),
        (dict(window="3:1"), "above"),
        (dict(window="1"), "A:B"),
        (dict(window=(1, 2, 3)), "pair"),
        (dict(normalize="peak"), "max"),
    ]:
        with pytest.raises(ValueError, match=words):
            pdos_sum.sum(f, "Fe", **kw)
    with pytest.raises(pdos_sum.PdosError, match=r"window='20:' keeps no energy .* -8 to 3.95"):
        pdos_sum.sum(f, "Fe", window="20:")


# --- pdos sum: the same numbers, its tables -------------------------------

CURVE_OPTIONS = ["--fermi", "0.5", "--window", "-4:3", "--gauss", "0.15", "--per-atom",
                 "--normalize", "area", "--integrate"]
CURVE_KW = dict(fermi=0.5, window="-4:3", gauss=0.15, per_atom=True, normalize="area",
                integrate=True)


def pdos(binary, *args, check=True):
    return subprocess.run([binary, *map(str, args)], capture_output=True, text=True, check=check)


def test_csv_is_read_by_pandas_and_numpy_with_the_module_numbers(uniform, pdos_binary, tmp_path):
    import pandas

    path, _, _ = uniform
    out = tmp_path / "t.csv"
    pdos(pdos_binary, "sum", *CURVE_OPTIONS, "--format", "csv", "--columns", out, path,
         "Fe:3d", "1-2,4:p")
    e, sums, n = pdos_sum.sum(path, "Fe:3d", "1-2,4:p", **CURVE_KW)
    names = ["energy", "Fe:3d_up", "Fe:3d_down", "Fe:3d_up_N", "Fe:3d_down_N",
             "1-2_4:p_up", "1-2_4:p_down", "1-2_4:p_up_N", "1-2_4:p_down_N"]
    text = out.read_text()
    assert text.splitlines()[0] == ",".join(names)
    assert "#" not in text
    frame = pandas.read_csv(out, float_precision="round_trip")
    assert list(frame.columns) == names
    # Shortest round-trip decimals: the very doubles of the module.
    assert np.array_equal(frame["energy"].to_numpy(), e)
    for k, name in enumerate(["Fe:3d", "1-2_4:p"]):
        for j, spin in enumerate(["up", "down"]):
            assert np.array_equal(frame[f"{name}_{spin}"].to_numpy(), sums[k][:, j])
            assert np.array_equal(frame[f"{name}_{spin}_N"].to_numpy(), n[k][:, j])
    table = np.genfromtxt(out, delimiter=",", names=True)
    assert len(table.dtype.names) == len(names)
    assert np.array_equal(table["energy"], e)
    assert np.array_equal(table[table.dtype.names[1]], sums[0][:, 0])


def test_text_columns_table_reads_with_genfromtxt_names(uniform, pdos_binary, tmp_path):
    path, _, _ = uniform
    out = tmp_path / "t.dat"
    pdos(pdos_binary, "sum", *CURVE_OPTIONS, "--columns", out, path, "Fe:3d", "O")
    lines = out.read_text().splitlines()
    assert lines[0] == "#  energy  Fe:3d_up  Fe:3d_down  Fe:3d_up_N  Fe:3d_down_N  O_up  " \
                       "O_down  O_up_N  O_down_N"
    assert "#   energies relative to E_F = 0.5 eV" in lines
    assert "#   gaussian broadening sigma = 0.15 eV" in lines
    table = np.genfromtxt(out, names=True)
    assert len(table.dtype.names) == 9
    e, sums, n = pdos_sum.sum(path, "Fe:3d", "O", **CURVE_KW)
    assert np.allclose(table["energy"], e, rtol=0, atol=5e-8)
    cols = table.dtype.names
    for k in range(2):
        for j in range(2):
            assert np.allclose(table[cols[1 + 4 * k + j]], sums[k][:, j], rtol=0, atol=5e-9)
            assert np.allclose(table[cols[3 + 4 * k + j]], n[k][:, j], rtol=0, atol=5e-9)


def test_single_result_with_options_says_what_was_done(uniform, pdos_binary):
    path, _, _ = uniform
    run = pdos(pdos_binary, "sum", *CURVE_OPTIONS, path, "Fe:3d")
    lines = run.stdout.splitlines()
    for line in [
        "#   energies relative to E_F = 0.5 eV",
        "#   energy window -4:3 eV",
        "#   gaussian broadening sigma = 0.15 eV",
        "#   divided by the number of its atoms: 2",
        "#   each spin component divided by its integral over the energies kept",
    ]:
        assert line in lines
    rows = np.array([[float(v) for v in l.split()] for l in lines if not l.startswith("#")])
    e, sums, n = pdos_sum.sum(path, "Fe:3d", **CURVE_KW)
    assert rows.shape == (len(e), 5)
    assert np.allclose(rows[:, 0], e, rtol=0, atol=5e-8)
    assert np.allclose(rows[:, 1:3], sums[0], rtol=0, atol=5e-9)
    assert np.allclose(rows[:, 3:5], n[0], rtol=0, atol=5e-9)
    # CSV for a single result too: the names of its one curve.
    csv = pdos(pdos_binary, "sum", "--format", "csv", "--lorentz", "0.2", path, "O:2p").stdout
    assert csv.splitlines()[0] == "energy,O:2p_up,O:2p_down"
    e, sums = pdos_sum.sum(path, "O:2p", lorentz=0.2)
    got = np.genfromtxt(io.StringIO(csv), delimiter=",", names=True)
    assert np.array_equal(got["O2p_up"], sums[0][:, 0])


@pytest.mark.parametrize(
    "nspin,suffixes", [(1, [""]), (4, ["_total", "_mx", "_my", "_mz"])]
)
def test_column_names_by_spin_components(tmp_path, pdos_binary, nspin, suffixes):
    path = tmp_path / f"spin{nspin}.pdos"
    make_file(path, np.linspace(-2, 2, 41), nspin=nspin, records=RECORDS[:2])
    csv = pdos(pdos_binary, "sum", "--format", "csv", "--integrate", "--columns", "-", path,
               "Fe:3d").stdout
    names = ["Fe:3d" + s for s in suffixes]
    assert csv.splitlines()[0] == ",".join(["energy"] + names + [n + "_N" for n in names])


@pytest.mark.parametrize(
    "args,words",
    [
        (["--shift", "1", "--fermi", "1"], "exclude"),
        (["--gauss", "1", "--lorentz", "1"], "exclude"),
        (["--gauss", "-1"], "positive width"),
        (["--lorentz", "inf"], "positive width"),
        (["--fermi", "x"], "finite energy"),
        (["--window", "2:1"], "above"),
        (["--window", "20:"], "keeps no energy"),
        (["--normalize", "peak"], "max or area"),
        (["--format", "xml"], "xml"),
    ],
)
def test_option_errors_are_usage_errors(uniform, pdos_binary, args, words):
    path, _, _ = uniform
    run = pdos(pdos_binary, "sum", *args, path, "Fe", check=False)
    assert run.returncode == 1, run.stderr
    assert words in run.stderr and run.stdout == ""


def test_per_atom_counts_each_atom_once_in_any_order(tmp_path):
    records = [RECORDS[6], RECORDS[0], RECORDS[7], RECORDS[1], RECORDS[12], RECORDS[8]]
    path = tmp_path / "order.pdos"
    _, blocks = make_file(path, np.linspace(-3, 3, 61), records=records)
    _, got = pdos_sum.sum(path, "Fe", "all", "2", per_atom=True)
    for k, (sel, atoms) in enumerate([(lambda r: r[1] == "Fe", 2), (ALL, 3),
                                      (lambda r: r[0] == 2, 1)]):
        raw, n = picked(blocks, records, sel)
        assert n == atoms
        close(got[k], raw / atoms)
