"""Times the Python module on a bench file: pdos_sum.sum(FILE, "all")
against the pdos binary's `pdos sum FILE all=OUT`, and pdos_sum.read against
the plain numpy reader (numpy_peer.py), each the best of RUNS; measures the
peak memory of read in a fresh process. Prints the figures and the ratios
against their targets; the status is 1 when a target is missed.

    python_bench.py FILE PDOS_BINARY [RUNS]
(PYTHONPATH must hold the built module.)
"""

import os
import subprocess
import sys
import tempfile
import time

import numpy as np

import pdos_sum

HERE = os.path.dirname(os.path.abspath(__file__))


def best(fn, runs):
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times)


def read_peak(path):
    """Peak RSS growth of pdos_sum.read in a fresh process, and its arrays, in MiB."""
    # VmHWM: the high-water mark of the process's own memory since its exec
    # (ru_maxrss would start from this process's).
    code = (
        "import sys, numpy, pdos_sum\n"
        "def hwm():\n"
        "    return int(next(l for l in open('/proc/self/status') if l.startswith('VmHWM:'))"
        ".split()[1])\n"
        "b = hwm()\n"
        "f = pdos_sum.read(sys.argv[1])\n"
        "p = hwm()\n"
        "n = f.data.nbytes + f.orbitals.nbytes + f.energy.nbytes\n"
        "print((p - b) / 1024, n / 2**20)\n"
    )
    out = subprocess.run([sys.executable, "-c", code, path], check=True,
                         capture_output=True, text=True).stdout
    grew, arrays = map(float, out.split())
    return grew, arrays


def main():
    path, binary = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    size = os.path.getsize(path) / 1e6
    status = 0

    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "all.dat")
        t_bin = best(lambda: subprocess.run([binary, "sum", "-q", path, "all=" + out],
                                            check=True), runs)
    t_sum = best(lambda: pdos_sum.sum(path, "all"), runs)
    t_read = best(lambda: pdos_sum.read(path), runs)
    sys.path.insert(0, HERE)
    import numpy_peer

    t_peer = best(lambda: numpy_peer.read(path), 1)
    f = pdos_sum.read(path)
    e, n, o, d = numpy_peer.read(path)
    same = np.array_equal(d, f.data) and np.array_equal(e, f.energy)
    grew, arrays = read_peak(path)

    print(f"python bench on {path} ({size:.0f} MB), best of {runs} (numpy peer: 1 run)")
    print(f"  pdos sum all (binary)   {t_bin:8.3f} s  {size / t_bin:7.0f} MB/s")
    print(f"  pdos_sum.sum all        {t_sum:8.3f} s  {size / t_sum:7.0f} MB/s")
    print(f"  pdos_sum.read           {t_read:8.3f} s  {size / t_read:7.0f} MB/s")
    print(f"  numpy peer read         {t_peer:8.3f} s  {size / t_peer:7.0f} MB/s"
          f"  (same arrays: {same})")
    r_sum = t_sum / t_bin
    r_read = t_peer / t_read
    print(f"  sum / binary            {r_sum:8.2f} x   (target at most 1.10)")
    print(f"  peer / read             {r_read:8.1f} x   (target at least 10)")
    print(f"  read peak - arrays      {grew - arrays:8.1f} MiB (arrays {arrays:.0f} MiB,"
          f" target at most 16)")
    if r_sum > 1.10 or r_read < 10 or grew - arrays > 16 or not same:
        status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
