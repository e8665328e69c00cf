"""pdos_sum against the pdos command and against the file itself: the
arrays, the sums, the selection masks, the errors and the memory of a
large file."""

import gzip
import os
import re
import shutil
import subprocess
import sys
import textwrap
import threading

import numpy as np
import pytest

import pdos_sum
from conftest import BAD, EXAMPLES, write_pdos

BAFEO3 = EXAMPLES / "bafeo3.pdos"
SMALL = EXAMPLES / "small.pdos"


def parsed(path):
    """The file, parsed line by line here: grid, attributes, blocks."""
    energy, records, block, attrs = [], [], None, {}
    in_grid = False
    nspin = None
    for line in open(path):
        s = line.strip()
        if s.startswith("<nspin>"):
            nspin = int(re.sub(r"</?nspin>", "", s))
        elif s.startswith("<energy_values"):
            in_grid = True
        elif s == "</energy_values>":
            in_grid = False
        elif in_grid:
            energy.append(float(s))
        elif re.match(r"(index|atom_index|species|n|l|m|z)=", s):
            key, value = s.split("=", 1)
            attrs[key] = value.strip('"')
        elif s == "<data>":
            block = []
        elif s == "</data>":
            records.append((dict(attrs), np.array(block).reshape(len(energy), nspin)))
            block = None
        elif block is not None:
            block.extend(float(v) for v in s.split())
    return np.array(energy), nspin, records


def file_order_sum(data, mask):
    acc = np.zeros(data.shape[1:])
    for row in data[mask]:
        acc = acc + row
    return acc


def pdos_table(binary, path, selection):
    """The result rows that pdos sum writes for one selection."""
    out = subprocess.run(
        [binary, "sum", str(path), selection], capture_output=True, text=True, check=True
    ).stdout
    return [line for line in out.splitlines() if not line.startswith("#")]


# --- the arrays ----------------------------------------------------------


@pytest.mark.parametrize("path", [SMALL, BAFEO3], ids=lambda p: p.name)
def test_read_matches_the_file(path):
    energy, nspin, records = parsed(path)
    f = pdos_sum.read(str(path))
    assert f.nspin == nspin
    assert f.energy.dtype == np.float64 and f.energy.shape == energy.shape
    assert np.array_equal(f.energy, energy)
    assert f.data.dtype == np.float64
    assert f.data.shape == (len(records), len(energy), nspin)
    assert len(f) == len(records) == len(f.orbitals)
    for i, (attrs, block) in enumerate(records):
        assert np.array_equal(f.data[i], block), i
        row = f.orbitals[i]
        assert row["species"] == attrs["species"]
        for key in ("index", "atom_index", "n", "l", "m", "z"):
            assert row[key] == int(attrs[key]), (i, key)


def test_read_takes_a_path_object():
    assert pdos_sum.read(SMALL).data.shape == pdos_sum.read(str(SMALL)).data.shape


@pytest.mark.parametrize(
    "selections",
    [("Fe:3d", "O:2p"), ("all",), ("Ba", "Fe", "O"), ("2",), ("1-4,7:d,m=0", "all:s")],
)
def test_sum_is_the_file_order_sum_of_the_records(selections):
    f = pdos_sum.read(BAFEO3)
    e, sums = pdos_sum.sum(BAFEO3, *selections)
    assert np.array_equal(e, f.energy)
    assert sums.shape == (len(selections),) + f.data.shape[1:]
    for k, sel in enumerate(selections):
        assert np.array_equal(sums[k], file_order_sum(f.data, f.select(sel))), sel


@pytest.mark.parametrize(
    "path,selection",
    [(BAFEO3, "Fe:3d"), (BAFEO3, "O:2p"), (BAFEO3, "all"), (BAFEO3, "Ba:n=5,l=2,m=-1"),
     (SMALL, "Fe"), (SMALL, "2"), (SMALL, "1:4s")],
)
def test_sum_formats_to_the_table_of_pdos_sum(pdos_binary, path, selection):
    e, sums = pdos_sum.sum(path, selection)
    rows = [
        f"{e[i]:13.7f}" + "".join(f"{v:15.8f}" for v in sums[0, i]) for i in range(len(e))
    ]
    assert rows == pdos_table(pdos_binary, path, selection)


# --- the mask ------------------------------------------------------------

MASKS = [
    ("all", lambda o: True),
    ("Fe", lambda o: o["species"] == "Fe"),
    ("Fe:3d", lambda o: o["species"] == "Fe" and o["n"] == 3 and o["l"] == 2),
    ("Fe:d", lambda o: o["species"] == "Fe" and o["l"] == 2),
    ("O:2p", lambda o: o["species"] == "O" and o["n"] == 2 and o["l"] == 1),
    ("all:s", lambda o: o["l"] == 0),
    ("2", lambda o: o["atom_index"] == 2),
    ("3-5", lambda o: 3 <= o["atom_index"] <= 5),
    ("1,4-5:p", lambda o: o["atom_index"] in (1, 4, 5) and o["l"] == 1),
    ("1-4,7:d,m=0", lambda o: o["atom_index"] in (1, 2, 3, 4, 7) and o["l"] == 2 and o["m"] == 0),
    ("Ba:n=5,l=2,z=1", lambda o: o["species"] == "Ba" and (o["n"], o["l"], o["z"]) == (5, 2, 1)),
    ("all:m=-1", lambda o: o["m"] == -1),
]


@pytest.mark.parametrize("selection,rule", MASKS, ids=[m[0] for m in MASKS])
def test_select_follows_the_grammar(selection, rule):
    f = pdos_sum.read(BAFEO3)
    mask = f.select(selection)
    assert mask.dtype == np.bool_ and mask.shape == (len(f.orbitals),)
    assert mask.tolist() == [bool(rule(o)) for o in f.orbitals]


# --- errors --------------------------------------------------------------

BAD_FILES = sorted(p.name for p in BAD.glob("*.pdos"))


@pytest.mark.parametrize("name", BAD_FILES)
def test_a_fault_of_the_file_is_the_diagnostic_of_pdos(pdos_binary, name):
    path = str(BAD / name)
    run = subprocess.run([pdos_binary, "sum", path, "all"], capture_output=True, text=True)
    assert run.returncode != 0
    want = run.stderr.strip()
    assert want.startswith("pdos: " + path + ":")
    for call in (lambda: pdos_sum.read(path), lambda: pdos_sum.sum(path, "all")):
        with pytest.raises(pdos_sum.PdosError) as err:
            call()
        assert str(err.value) == want[len("pdos: "):]
        assert re.match(re.escape(path) + r":\d+: ", str(err.value))


@pytest.mark.parametrize(
    "content,said",
    [(b"", "empty file, not a PDOS file"),
     (b"\x7fELF\x02\x01\x01\x00", "not a PDOS file (binary data at byte 8)"),
     (b"<pdos>\n<nspin>2</nspin>\nab\x00cd\n", "not a PDOS file (binary data at byte 27)")],
    ids=["empty", "elf", "nul"],
)
def test_not_a_pdos_file(tmp_path, pdos_binary, content, said):
    path = tmp_path / "x.pdos"
    path.write_bytes(content)
    run = subprocess.run([pdos_binary, "info", str(path)], capture_output=True, text=True)
    assert run.stderr == f"pdos: {path}: {said}\n"
    for call in (lambda: pdos_sum.read(path), lambda: pdos_sum.sum(path, "all")):
        with pytest.raises(pdos_sum.PdosError) as err:
            call()
        assert str(err.value) == f"{path}: {said}"


def test_pdos_error_is_a_value_error():
    assert issubclass(pdos_sum.PdosError, ValueError)


@pytest.mark.parametrize("call", [pdos_sum.read, lambda p: pdos_sum.sum(p, "all")],
                         ids=["read", "sum"])
def test_a_missing_file(tmp_path, call):
    with pytest.raises(FileNotFoundError) as err:
        call(tmp_path / "none.pdos")
    assert err.value.filename == str(tmp_path / "none.pdos")
    with pytest.raises(IsADirectoryError):
        call(tmp_path)


@pytest.mark.parametrize(
    "selections,named",
    [(("Xx",), "Xx"), (("Fe", "fe"), "fe"), (("Fe:4f",), "Fe:4f"), (("17",), "17")],
)
def test_a_selection_that_matches_nothing(selections, named):
    with pytest.raises(pdos_sum.PdosError) as err:
        pdos_sum.sum(BAFEO3, *selections)
    msg = str(err.value)
    assert msg.startswith(f"selection {named} matches no orbital of {BAFEO3}")
    assert "holds the species Ba Fe O and the atoms 1 to 5" in msg
    assert not msg.startswith("pdos:") and "\npdos:" not in msg


@pytest.mark.parametrize("selection", ["fe", "Xx", "9", "6-8", "Fe:5d", "all:f", "0:3d", "Fe:3d+Mn"])
def test_select_that_matches_nothing_raises_as_sum(selection):
    """select raises the very error of sum (labels are case-sensitive: fe is no Fe)."""
    f = pdos_sum.read(BAFEO3)
    with pytest.raises(pdos_sum.PdosError) as by_sum:
        pdos_sum.sum(BAFEO3, selection)
    with pytest.raises(pdos_sum.PdosError) as by_select:
        f.select(selection)
    assert str(by_select.value) == str(by_sum.value)


def test_what_fe_5d_says():
    with pytest.raises(pdos_sum.PdosError) as err:
        pdos_sum.read(BAFEO3).select("Fe:5d")
    assert str(err.value) == (
        f"selection Fe:5d matches no orbital of {BAFEO3}\n"
        f"{BAFEO3} holds the species Ba Fe O and the atoms 1 to 5\n"
        "the shells (orbitals) of Fe: 3d 10 4s 2 4p 3"
    )


@pytest.mark.parametrize(
    "selection,reason",
    [("Fe:3x", "expected a shell"), ("", ""), ("1-", ""), ("Fe:n=", ""), ("Fe=out", "no =out")],
)
def test_a_selection_off_the_grammar(selection, reason):
    f = pdos_sum.read(SMALL)
    for call in (lambda: f.select(selection), lambda: pdos_sum.sum(SMALL, selection)):
        with pytest.raises(ValueError) as err:
            call()
        assert f'bad selection "{selection}"' in str(err.value)
        assert reason in str(err.value)


def test_sum_arguments():
    with pytest.raises(TypeError):
        pdos_sum.sum(SMALL)
    with pytest.raises(TypeError):
        pdos_sum.sum(SMALL, 3)
    with pytest.raises(ValueError):
        pdos_sum.sum(SMALL, *(["all"] * 65))


def test_nspin_8_is_taken_as_4_with_a_warning(tmp_path):
    path = tmp_path / "eight.pdos"
    text = SMALL.read_text().replace("<nspin>2</nspin>", "<nspin>8</nspin>")
    text = re.sub(r"^(\s+\S+\s+\S+)$", r"\1 1.0 2.0", text, flags=re.M)
    path.write_text(text)
    with pytest.warns(UserWarning, match="nspin 8 is taken as 4"):
        f = pdos_sum.read(path)
    assert f.nspin == 4 and f.data.shape[2] == 4
    with pytest.warns(UserWarning, match="nspin 8 is taken as 4"):
        e, sums = pdos_sum.sum(path, "all")
    assert np.array_equal(sums[0], file_order_sum(f.data, f.select("all")))


# --- other inputs --------------------------------------------------------


def test_read_from_a_pipe_is_the_same_as_from_the_file(tmp_path):
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    writer = threading.Thread(target=lambda: fifo.write_bytes(BAFEO3.read_bytes()))
    writer.start()
    f = pdos_sum.read(fifo)
    writer.join()
    g = pdos_sum.read(BAFEO3)
    assert np.array_equal(f.data, g.data) and np.array_equal(f.energy, g.energy)
    assert (f.orbitals == g.orbitals).all()


def test_a_compressed_file_reads_as_the_plain_one(tmp_path):
    packed = tmp_path / "bafeo3.pdos.gz"
    packed.write_bytes(gzip.compress(BAFEO3.read_bytes()))
    try:
        f = pdos_sum.read(packed)
    except pdos_sum.PdosError:
        pytest.skip("this build reads no compressed input (the byte source does not inflate)")
    g = pdos_sum.read(BAFEO3)
    assert np.array_equal(f.data, g.data) and (f.orbitals == g.orbitals).all()
    e, sums = pdos_sum.sum(packed, "Fe:3d")
    assert np.array_equal(sums, pdos_sum.sum(BAFEO3, "Fe:3d")[1])


def test_help_shows_an_example():
    assert "pdos_sum.read(" in pdos_sum.__doc__ and "pdos_sum.sum(" in pdos_sum.__doc__
    for fn in (pdos_sum.read, pdos_sum.sum, pdos_sum.PdosFile.select):
        assert fn.__doc__ and len(fn.__doc__) > 40


# --- a large file ----------------------------------------------------------

# The peak is the VmHWM of the process (KiB), the high-water mark of its own
# memory since its exec: getrusage's ru_maxrss would start from that of the
# parent (pytest) and hide growth below it.
MEASURE = textwrap.dedent(
    """
    import sys
    import numpy, pdos_sum

    def hwm():
        for line in open("/proc/self/status"):
            if line.startswith("VmHWM:"):
                return int(line.split()[1])

    base = hwm()
    out = getattr(pdos_sum, sys.argv[1])(sys.argv[2], *sys.argv[3:])
    nbytes = out.data.nbytes + out.orbitals.nbytes if sys.argv[1] == "read" else 0
    print(base, hwm(), nbytes)
    """
)


def peak_kib(*args):
    run = subprocess.run([sys.executable, "-c", MEASURE, *map(str, args)],
                         capture_output=True, text=True, env=os.environ)
    assert run.returncode == 0, run.stderr
    base, peak, nbytes = map(int, run.stdout.split())
    return base, peak, nbytes // 1024


def test_sum_of_a_large_file_in_bounded_memory(large_file):
    assert os.path.getsize(large_file) > 250e6
    base, peak, _ = peak_kib("sum", large_file, "all", "Fe:d", "O")
    assert peak - base < 64 * 1024, (base, peak)


def test_read_of_a_large_file_costs_its_arrays_and_little_more(large_file):
    base, peak, arrays = peak_kib("read", large_file)
    assert arrays > 150 * 1024
    assert peak - base < arrays + 16 * 1024, (base, peak, arrays)


def test_sum_lets_other_threads_run(large_file):
    result = {}
    t = threading.Thread(target=lambda: result.update(out=pdos_sum.sum(large_file, "all")))
    steps = 0
    t.start()
    while t.is_alive():
        steps += 1
    t.join()
    assert result["out"][1].shape == (1, 4800, 2)
    assert steps > 10000


@pytest.mark.parametrize("kernel", ["portable", "", "no-such-kernel"])
def test_import_takes_pdos_kernel_as_the_programs_do(kernel):
    # In a fresh interpreter, as the module chooses once, at import.
    code = textwrap.dedent(
        f"""
        import pdos_sum
        e, sums = pdos_sum.sum({str(BAFEO3)!r}, "Fe:3d")
        print(repr(sums.sum()))
        """
    )
    env = dict(os.environ, PDOS_KERNEL=kernel)
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env)
    if kernel == "no-such-kernel":
        assert run.returncode != 0
        assert 'ImportError: PDOS_KERNEL: no data-line kernel "no-such-kernel" here' in run.stderr
    else:
        assert run.returncode == 0, run.stderr
        _, sums = pdos_sum.sum(BAFEO3, "Fe:3d")
        assert run.stdout.strip() == repr(sums.sum())
