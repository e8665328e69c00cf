"""pdos stats and pdos_sum.stats against an independent numpy computation of
the integrals and band moments, on the example and on generated files of 1,
2, 3 and 4 spin components; the JSON and CSV forms as json and pandas read
them."""

import io
import json
import math
import subprocess

import numpy as np
import pandas
import pytest

import pdos_sum
from conftest import EXAMPLES
from test_pdos_sum import parsed

BAFEO3 = EXAMPLES / "bafeo3.pdos"
COLUMNS = ["curve", "spin", "states", "filled", "filling", "centre", "width", "skewness",
           "kurtosis", "polarization"]
NUMBERS = COLUMNS[2:]
trapezoid = getattr(np, "trapezoid", None) or np.trapz


# --- the numpy side ------------------------------------------------------


def curve(records, rule):
    """The file-order sum of the blocks of the records that rule takes."""
    blocks = [block for attrs, block in records if rule(attrs)]
    acc = np.zeros_like(blocks[0])
    for block in blocks:
        acc = acc + block
    return acc


def reference(energy, rho, lo=None, hi=None):
    """The definitions of pdos help stats, computed with numpy's trapezoid
    rule on the kept points (energies already relative to E_F)."""
    keep = np.ones(len(energy), bool)
    if lo is not None:
        keep &= energy >= lo
    if hi is not None:
        keep &= energy <= hi
    e, r = energy[keep], rho[keep]
    states = trapezoid(r, e)
    below = e <= 0
    fe, fr = e[below], r[below]
    if below.any() and not below.all() and fe[-1] < 0:
        fe, fr = np.append(fe, 0.0), np.append(fr, np.interp(0.0, e, r))
    filled = trapezoid(fr, fe) if len(fe) > 1 else 0.0
    out = {"states": states, "filled": filled}
    if states == 0:
        return out | {k: math.nan for k in ("filling", "centre", "width", "skewness", "kurtosis")}
    c = trapezoid(e * r, e) / states
    m2, m3, m4 = (trapezoid((e - c) ** k * r, e) / states for k in (2, 3, 4))
    return out | {
        "filling": filled / states,
        "centre": c,
        "width": math.sqrt(m2) if m2 >= 0 else math.nan,
        "skewness": m3 / m2**1.5 if m2 > 0 else math.nan,
        "kurtosis": m4 / m2**2 if m2 > 0 else math.nan,
    }


def polarization(energy, up, down):
    if not energy[0] <= 0 <= energy[-1]:
        return math.nan
    n_up, n_down = np.interp(0.0, energy, up), np.interp(0.0, energy, down)
    total = n_up + n_down
    return math.nan if total == 0 else abs(n_up - n_down) / total


SPINS = {1: ["total"], 2: ["up", "down", "up+down"], 3: ["1", "2", "3"],
         4: ["total", "mx", "my", "mz"]}


def expected_rows(path, curves, fermi=0.0, lo=None, hi=None):
    """[(name, rule)] -> the rows of pdos stats, computed here."""
    energy, nspin, records = parsed(path)
    energy = energy - fermi
    rows = []
    for name, rule in curves:
        acc = curve(records, rule)
        parts = [acc[:, j] for j in range(nspin)]
        if nspin == 2:
            parts.append(acc[:, 0] + acc[:, 1])
        for spin, rho in zip(SPINS[nspin], parts):
            row = {"curve": name, "spin": spin} | reference(energy, rho, lo, hi)
            row["polarization"] = math.nan
            if spin == "up+down":
                row["polarization"] = polarization(energy, acc[:, 0], acc[:, 1])
            rows.append(row)
    return rows


def assert_rows_match(got, want):
    """Rows of pdos (None or nan for an empty value) against the numpy rows,
    every number to 1e-12 relative."""
    assert [(r["curve"], r["spin"]) for r in got] == [(r["curve"], r["spin"]) for r in want]
    for g, w in zip(got, want):
        for key in NUMBERS:
            value = g[key]
            if math.isnan(w[key]):
                assert value is None or math.isnan(value), (g["curve"], g["spin"], key, value)
            else:
                assert value is not None, (g["curve"], g["spin"], key)
                assert value == pytest.approx(w[key], rel=1e-12, abs=0), (
                    g["curve"], g["spin"], key)


def pdos_stats(binary, path, *args, fmt="json", check=True):
    r = subprocess.run([binary, "stats", str(path), *args, "--format", fmt, "-q"],
                       capture_output=True, text=True)
    if check:
        assert r.returncode == 0, r.stderr
    return r


# --- the example ---------------------------------------------------------

CURVES = [
    ("Fe:3d", lambda a: a["species"] == "Fe" and a["n"] == "3" and a["l"] == "2"),
    ("O:2p", lambda a: a["species"] == "O" and a["n"] == "2" and a["l"] == "1"),
    ("all", lambda a: True),
    ("1-4,7:d", lambda a: int(a["atom_index"]) in (1, 2, 3, 4, 7) and a["l"] == "2"),
]


@pytest.mark.parametrize(
    "options,fermi,lo,hi",
    [
        ([], 0.0, None, None),
        (["--fermi", "1.5"], 1.5, None, None),
        (["--window", "-6:1"], 0.0, -6.0, 1.0),
        (["--fermi", "1.37", "--window", "-2.5:0.8"], 1.37, -2.5, 0.8),
        (["--fermi", "-0.3", "--window", ":0"], -0.3, None, 0.0),
        (["--fermi", "2", "--window", "0.1:"], 2.0, 0.1, None),
        (["--fermi", "9"], 9.0, None, None),  # E_F above the grid: no polarization
    ],
    ids=["plain", "fermi", "window", "both", "filled-only", "empty-only", "fermi-outside"],
)
def test_stats_of_the_example_match_numpy(pdos_binary, options, fermi, lo, hi):
    want = expected_rows(BAFEO3, CURVES, fermi, lo, hi)
    out = pdos_stats(pdos_binary, BAFEO3, *(name for name, _ in CURVES), *options).stdout
    assert_rows_match(json.loads(out), want)


def test_module_gives_the_rows_of_the_command_exactly(pdos_binary):
    sels = [name for name, _ in CURVES]
    for kwargs, options in [
        ({}, []),
        ({"fermi": 1.37, "window": "-2.5:0.8"}, ["--fermi", "1.37", "--window", "-2.5:0.8"]),
        ({"fermi": -0.3, "window": (None, 0.0), "label": ["a", "b, c", 'd "e"', "f"]},
         ["--fermi", "-0.3", "--window", ":0", "--label", "a", "--label", "b, c",
          "--label", 'd "e"', "--label", "f"]),
    ]:
        rows = pdos_sum.stats(BAFEO3, *sels, **kwargs)
        assert rows == json.loads(pdos_stats(pdos_binary, BAFEO3, *sels, *options).stdout)


def test_csv_reads_into_pandas_as_the_json_rows(pdos_binary):
    sels = [name for name, _ in CURVES]
    options = ["--fermi", "9", "--label", "a,b", "--label", 'q"uote', "--label", " c ",
               "--label", "d"]
    text = pdos_stats(pdos_binary, BAFEO3, *sels, *options, fmt="csv").stdout
    # pandas' own fast float parser may be off by an ulp; round_trip is exact.
    frame = pandas.read_csv(io.StringIO(text), float_precision="round_trip")
    assert list(frame.columns) == COLUMNS
    rows = json.loads(pdos_stats(pdos_binary, BAFEO3, *sels, *options).stdout)
    assert list(frame["curve"]) == [r["curve"] for r in rows]
    assert list(frame["curve"].unique()) == ["a,b", 'q"uote', " c ", "d"]
    for key in NUMBERS:
        want = np.array([math.nan if r[key] is None else r[key] for r in rows])
        # The same doubles: both forms are shortest round-trip decimals.
        assert np.array_equal(frame[key].to_numpy(), want, equal_nan=True), key
    assert frame["polarization"].isna().all()  # E_F is above the grid
    assert pandas.DataFrame(pdos_sum.stats(BAFEO3, *sels, fermi=9.0)).shape == frame.shape


# --- generated files -----------------------------------------------------


def write_generated(path, nspin, seed=1):
    """A file on a non-uniform grid of 60 points from about -5 to 3 eV with
    species Fe (3d, 4s), O (2p) and two with zero curves: Zr, zero everywhere,
    and Hf, zero from -1 eV up. Returns nothing; the tests parse it back."""
    rng = np.random.default_rng(seed)
    steps = rng.uniform(0.05, 0.25, 59)
    energy = np.concatenate([[-5.0], -5.0 + np.cumsum(steps)])
    records = [("Fe", 1, 3, 2, m) for m in range(-2, 3)] + [("Fe", 1, 4, 0, 0)]
    records += [("O", 2, 2, 1, m) for m in (-1, 0, 1)] + [("Zr", 3, 4, 2, 0), ("Hf", 4, 5, 2, 0)]
    lines = [f"<pdos>\n<nspin>{nspin}</nspin>\n<norbitals>{len(records)}</norbitals>\n"
             f"<npoints>{len(energy)}</npoints>\n<energy_values units=\"eV\">\n"]
    lines += [f"{e:18.5f}\n" for e in energy]
    lines.append("</energy_values>\n")
    for index, (sp, atom, n, l, m) in enumerate(records, 1):
        values = rng.uniform(0, 2, (len(energy), nspin)).round(6)
        if nspin == 4:
            values[:, 1:] -= 1  # magnetisation may be negative
        if sp == "Zr":
            values[:] = 0
        if sp == "Hf":
            values[energy >= -1.0] = 0
        lines.append(f'<orbital\n index="{index}"\n atom_index="{atom}"\n species="{sp}"\n'
                     f' position="0 0 0"\n n="{n}"\n l="{l}"\n m="{m}"\n z="1"\n>\n<data>\n')
        lines += ["".join(f"{v:12.6f}" for v in row) + "\n" for row in values]
        lines.append("</data>\n</orbital>\n")
    lines.append("</pdos>\n")
    path.write_text("".join(lines))


GENERATED_CURVES = [
    ("Fe:3d", lambda a: a["species"] == "Fe" and a["l"] == "2"),
    ("Fe", lambda a: a["species"] == "Fe"),
    ("O:2p", lambda a: a["species"] == "O"),
    ("Zr", lambda a: a["species"] == "Zr"),
    ("Hf", lambda a: a["species"] == "Hf"),
]


@pytest.mark.parametrize("nspin", [1, 2, 3, 4])
@pytest.mark.parametrize("fermi,window", [(0.0, None), (-0.7, "-3:1.2"), (0.12345, ":0")])
def test_stats_of_generated_files_match_numpy(tmp_path, pdos_binary, nspin, fermi, window):
    path = tmp_path / f"nspin{nspin}.pdos"
    write_generated(path, nspin, seed=nspin)
    lo, hi = None, None
    options = ["--fermi", repr(fermi)]
    if window:
        options += ["--window", window]
        a, b = window.split(":")
        lo, hi = (float(a) if a else None), (float(b) if b else None)
    want = expected_rows(path, GENERATED_CURVES, fermi, lo, hi)
    sels = [name for name, _ in GENERATED_CURVES]
    got = json.loads(pdos_stats(pdos_binary, path, *sels, *options).stdout)
    assert_rows_match(got, want)
    assert [r["spin"] for r in got[: len(SPINS[nspin])]] == SPINS[nspin]
    assert pdos_sum.stats(path, *sels, fermi=fermi, window=window) == got
    zero = [r for r in got if r["curve"] == "Zr"]
    assert all(r["states"] == 0 and r["filled"] == 0 for r in zero)
    assert all(r[k] is None for r in zero for k in NUMBERS[2:])


def test_polarization_edges(tmp_path, pdos_binary):
    """E_F on a grid point, between two, at either end of the grid, outside
    it, and where both spins are zero; a window never changes it."""
    path = tmp_path / "two.pdos"
    write_generated(path, 2)
    energy, _, _ = parsed(path)
    cases = [energy[7], 0.5 * (energy[30] + energy[31]), energy[0], energy[-1],
             energy[0] - 0.01, energy[-1] + 1e-3]
    for fermi in cases:
        want = expected_rows(path, GENERATED_CURVES, fermi)
        got = pdos_sum.stats(path, *(n for n, _ in GENERATED_CURVES), fermi=float(fermi))
        assert_rows_match(got, want)
        window = (energy[0] - fermi, energy[2] - fermi)  # the first three points
        narrow = pdos_sum.stats(path, "Fe", fermi=float(fermi), window=window)
        assert narrow[2]["polarization"] == got[5]["polarization"]
        inside = energy[0] <= fermi <= energy[-1]
        assert (got[2]["polarization"] is not None) == inside, fermi
    # Hf is zero from -1 eV up: zero sum at E_F = 0, a value at E_F = -2.
    rows = pdos_sum.stats(path, "Hf", fermi=0.0)
    assert rows[2]["polarization"] is None and rows[2]["states"] > 0
    assert pdos_sum.stats(path, "Hf", fermi=-2.0)[2]["polarization"] is not None


# --- the module's own arguments -----------------------------------------


def test_module_arguments():
    sels = ("Fe:3d", "O:2p")
    assert pdos_sum.stats(BAFEO3, *sels, window="-2:1") == pdos_sum.stats(
        BAFEO3, *sels, window=(-2, 1))
    one = pdos_sum.stats(BAFEO3, "Fe:3d", label="iron d")
    assert {r["curve"] for r in one} == {"iron d"}
    with pytest.raises(pdos_sum.PdosError, match="1 label for 2 selections"):
        pdos_sum.stats(BAFEO3, *sels, label=["x"])
    with pytest.raises(pdos_sum.PdosError, match="keeps no point"):
        pdos_sum.stats(BAFEO3, *sels, window=(10, 11))
    with pytest.raises(pdos_sum.PdosError, match="matches no orbital"):
        pdos_sum.stats(BAFEO3, "Xx")
    for bad in [dict(fermi=math.inf), dict(window="1"), dict(window=(2, 1)),
                dict(window=(math.nan, None)), dict(window=(1, 2, 3))]:
        with pytest.raises(ValueError):
            pdos_sum.stats(BAFEO3, *sels, **bad)
    with pytest.raises(TypeError):
        pdos_sum.stats(BAFEO3)
