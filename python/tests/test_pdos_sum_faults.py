"""Faults of pdos_sum once found, each named after it: paths with NUL bytes
or not in UTF-8, a file replaced or rewritten between the two passes of
read, Ctrl-C while a file is read, and names in messages."""

import gzip
import os
import pathlib
import shutil
import signal
import threading
import time

import numpy as np
import pytest

import pdos_sum
from conftest import EXAMPLES, write_pdos

SMALL = EXAMPLES / "small.pdos"
CALLS = {"read": pdos_sum.read, "sum": lambda p: pdos_sum.sum(p, "all")}


@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
@pytest.mark.parametrize("path", [str(SMALL) + "\0.txt", os.fsencode(SMALL) + b"\0x"])
def test_a_path_with_a_nul_byte_is_refused_as_open_refuses_it(call, path):
    with pytest.raises(ValueError) as err:
        call(path)
    assert not isinstance(err.value, pdos_sum.PdosError)
    assert "null byte" in str(err.value)
    with pytest.raises(ValueError):
        open(path)


def test_a_name_that_is_not_utf8_works_as_bytes_and_path(tmp_path):
    name = os.fsencode(tmp_path) + b"/\xff\xfe.pdos"
    shutil.copyfile(SMALL, name)
    want = pdos_sum.read(SMALL)
    for path in (name, os.fsdecode(name), pathlib.Path(os.fsdecode(name))):
        f = pdos_sum.read(path)
        assert np.array_equal(f.data, want.data)
        assert f.path == os.fsdecode(name)
        assert os.fsdecode(name) in repr(f) or "\\udcff" in repr(f)
        e, sums = pdos_sum.sum(path, "Fe", "O")
        assert np.array_equal(e, want.energy)
    with pytest.raises(FileNotFoundError) as err:
        pdos_sum.sum(os.fsencode(tmp_path) + b"/\xff-none", "all")
    assert err.value.filename == os.fsdecode(os.fsencode(tmp_path) + b"/\xff-none")
    with pytest.raises(TypeError):
        pdos_sum.read(3)


def test_names_in_messages_are_escaped(tmp_path):
    name = tmp_path / "a\x1b[2Jb\nc.pdos"
    name.write_bytes(SMALL.read_bytes()[:-10])
    for call in CALLS.values():
        with pytest.raises(pdos_sum.PdosError) as err:
            call(name)
        message = str(err.value)
        assert message.startswith(str(tmp_path) + "/a\\x1b[2Jb\\x0ac.pdos:"), message
        assert all(c == "\n" or " " <= c < "\x7f" for c in message), message
    with pytest.raises(pdos_sum.PdosError) as err:
        pdos_sum.sum(SMALL, "Mn\x7f")
    assert "selection Mn\\x7f matches no orbital" in str(err.value)
    with pytest.raises(pdos_sum.PdosError) as err:
        pdos_sum.sum(SMALL, "Fe=\x1b[2J")
    assert str(err.value).endswith("takes no =\\x1b[2J"), str(err.value)


def reading_offset(path):
    """The offset of a descriptor of this process that reads path, once it
    has read something; None while there is none."""
    for fd in os.listdir("/proc/self/fd"):
        try:
            if os.readlink(f"/proc/self/fd/{fd}") != str(path):
                continue
            with open(f"/proc/self/fdinfo/{fd}") as info:
                pos = int(info.readline().split()[1])
        except OSError:
            continue
        if pos > 0:
            return pos
    return None


@pytest.mark.parametrize("change", ["renamed onto", "rewritten in place"])
def test_read_never_mixes_two_files_between_its_passes(tmp_path, change):
    # Below the size that is read ahead, so that the offset of the
    # descriptor shows the first pass under way.
    a, b = tmp_path / "a.pdos", tmp_path / "b.pdos"
    write_pdos(a, records=300, nt=8000, nspin=2, species=("Fe", "O"))
    write_pdos(b, records=300, nt=8000, nspin=2, species=("Ni", "Co"))
    with open(b, "r+b") as f:  # other data, same shape
        f.seek(os.path.getsize(b) // 2)
        f.write(b"9")
    want_a, want_b = pdos_sum.read(a), pdos_sum.read(b)
    assert not np.array_equal(want_a.data, want_b.data)
    done = threading.Event()

    def meddle():
        while not done.is_set():
            if reading_offset(a) is not None:
                break
        if change == "renamed onto":
            os.rename(b, a)
        else:
            with open(a, "r+b") as f:
                f.seek(os.path.getsize(a) - 200)
                f.write(b"7")

    t = threading.Thread(target=meddle)
    t.start()
    try:
        f = pdos_sum.read(a)
    except pdos_sum.PdosError as e:
        assert "changed while it was read" in str(e)
        f = None
    finally:
        done.set()
        t.join()
    if f is not None:
        # One file whole, orbitals and data alike.
        same_a = np.array_equal(f.data, want_a.data) and list(f.orbitals) == list(want_a.orbitals)
        same_b = np.array_equal(f.data, want_b.data) and list(f.orbitals) == list(want_b.orbitals)
        assert same_a or same_b


def interrupted(call, path, after=0.3):
    """Calls call(path) with SIGINT sent after `after` seconds; the delay
    from the signal to the KeyboardInterrupt the call raises (None when it
    ends otherwise). The handler raises as Python's own does, but only
    while the call runs, so that a late one cannot escape the test."""
    sent, running = [], [True]

    def handler(signum, frame):
        if running[0]:
            raise KeyboardInterrupt

    def interrupt():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    old = signal.signal(signal.SIGINT, handler)
    timer = threading.Timer(after, interrupt)
    timer.start()
    delay = None
    try:
        try:
            call(path)
        except KeyboardInterrupt:
            delay = time.monotonic() - sent[0]
        except pdos_sum.PdosError:
            pass
        running[0] = False
    finally:
        timer.cancel()
        signal.signal(signal.SIGINT, old)
    return delay


def feed(fifo, packed, stall):
    """Writes a PDOS file into the FIFO from a thread: its head and then,
    unless it stalls, orbital records for ten seconds at most (gzip
    members when packed). Returns the event that ends it early."""
    stop = threading.Event()
    record = (
        '<orbital\n index="1"\n atom_index="1"\n species="Fe"\n position="0 0 0"\n'
        ' n="3"\n l="2"\n m="0"\n z="1"\n>\n<data>\n' + "    0.25000000\n" * 4 + "</data>\n</orbital>\n"
    ).encode()
    head = (
        '<pdos>\n<nspin>1</nspin>\n<npoints>4</npoints>\n<energy_values units="eV">\n'
        + "".join(f"{i:20.5f}\n" for i in range(4))
        + "</energy_values>\n"
    ).encode()
    chunk = record * 20000
    if packed:
        head, chunk = gzip.compress(head), gzip.compress(chunk, compresslevel=1)

    def write():
        try:
            with open(fifo, "wb") as w:
                w.write(head)
                w.flush()
                end = time.monotonic() + 10
                while not stop.is_set() and time.monotonic() < end:
                    if stall:
                        stop.wait(0.05)
                    else:
                        w.write(chunk)
        except BrokenPipeError:
            pass

    t = threading.Thread(target=write, daemon=True)
    t.start()
    return stop, t


@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
@pytest.mark.parametrize("packed", [False, True], ids=["plain", "gzip"])
@pytest.mark.parametrize("stall", [True, False], ids=["stalled", "flowing"])
def test_ctrl_c_interrupts_a_scan(tmp_path, call, packed, stall):
    fifo = tmp_path / "in.fifo"
    os.mkfifo(fifo)
    stop, writer = feed(fifo, packed, stall)
    try:
        delay = interrupted(call, fifo)
    finally:
        stop.set()
        writer.join()
    # The aim is a fifth of a second; the bound leaves room for a loaded
    # machine.
    assert delay is not None and delay < 5, delay
    # The module still works afterwards.
    assert pdos_sum.sum(SMALL, "all")[1].shape[0] == 1
