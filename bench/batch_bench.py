"""Times pdos batch on many small files against the ways of doing the same
today, each case as a whole process, and prints the ratios against their
targets (status 1 when one is missed):

- pdos batch --jobs 1 against pdos sum --threads 1 over the same bytes in
  one file (at most 1.3x: the cost of opening many files);
- --jobs 8 against --jobs 1 on 8 CPUs (at least 6x), --jobs 2 against
  --jobs 1 on 2 CPUs (at least 1.8x);
- --jobs 8 against a Python multiprocessing pool of 8 that reads each file
  with the plain numpy reader (numpy_peer.py) and computes the centre and
  filling with numpy (at least 20x), and --jobs 1 against a shell loop of
  one pdos stats per file (at least 5x);
- --jobs 8 against 8 processes of --jobs 1 started together, an eighth of
  the list and one CPU each (no target: what the machine allows 8 CPUs of
  work at the time, so that a shortfall of the speed-up can be told from
  one of the batch's own threads);
- the peak RSS of --jobs 8: at most 8 MiB + 1 MiB a job + 1 MiB for the
  reorder buffer.

    batch_bench.py [--no-peers] LIST ONE_FILE PDOS_BINARY [RUNS]

The fast cases take the median of RUNS rounds (each case once a round);
the peers one run each (--no-peers leaves them out, for repeated runs of
the batch's own ratios). The load average is shown before and after.
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SELECTIONS = ["Fe:s", "O:p"]

PEER = r"""
import os, sys
import numpy as np
sys.path.insert(0, sys.argv[1])
import numpy_peer
from multiprocessing import Pool

def one(path):
    energy, nspin, orbitals, data = numpy_peer.read(path)
    out = []
    for keep in (orbitals["species"] == "Fe") & (orbitals["l"] == 0), \
                (orbitals["species"] == "O") & (orbitals["l"] == 1):
        rho = data[keep].sum(axis=0).sum(axis=1)
        states = np.trapz(rho, energy)
        below = energy <= 0
        filled = np.trapz(rho[below], energy[below])
        out.append((np.trapz(energy * rho, energy) / states, filled / states))
    return out

if __name__ == "__main__":
    paths = open(sys.argv[2]).read().split()
    with Pool(int(sys.argv[3])) as pool:
        rows = pool.map(one, paths, chunksize=16)
    print(len(rows))
"""


def load_average():
    return "{:.1f} {:.1f} {:.1f}".format(*os.getloadavg())


def own_cpus():
    return sorted(os.sched_getaffinity(0))


def run(cmd, cpus=None):
    """Wall seconds, peak RSS (MiB) and CPU seconds (user + system) of one
    run of cmd on the given CPUs."""
    # Through taskset, and GNU time for the peak RSS: the ru_maxrss of a
    # child of this process would count the interpreter's memory it had
    # before its exec.
    if isinstance(cmd, str):
        cmd = ["sh", "-c", cmd]
    if cpus:
        cmd = ["taskset", "-c", ",".join(str(c) for c in sorted(cpus))] + cmd
    with tempfile.NamedTemporaryFile("r") as rss:
        t = time.perf_counter()
        done = subprocess.run(["/usr/bin/time", "-f", "%M %U %S", "-o", rss.name] + cmd,
                              stdout=subprocess.DEVNULL)
        seconds = time.perf_counter() - t
        if done.returncode != 0:
            sys.exit(f"failed ({done.returncode}): {cmd}")
        kib, user, system = rss.read().split()[-3:]
        return seconds, int(kib) / 1024, float(user) + float(system)


def run_apart(cmds, cpus):
    """Wall seconds and CPU seconds (user + system, all of them) of the
    commands started together, each on one CPU of its own."""
    t = time.perf_counter()
    procs = [subprocess.Popen(["taskset", "-c", str(c)] + cmd, stdout=subprocess.DEVNULL)
             for cmd, c in zip(cmds, cpus)]
    cpu = 0.0
    for p in procs:
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
        if p.returncode != 0:
            sys.exit(f"failed ({p.returncode}): {p.args}")
        cpu += usage.ru_utime + usage.ru_stime
    return time.perf_counter() - t, 0.0, cpu


def main():
    args = sys.argv[1:]
    peers = "--no-peers" not in args
    args = [a for a in args if a != "--no-peers"]
    listing, one_file, pdos = args[0:3]
    runs = int(args[3]) if len(args) > 3 else 3
    cpus = own_cpus()
    files = sum(1 for _ in open(listing))
    size = sum(os.path.getsize(p) for p in open(listing).read().split())
    print(f"pdos batch: {files} files, {size / 1e6:.0f} MB; one file of "
          f"{os.path.getsize(one_file) / 1e6:.0f} MB; {len(cpus)} CPUs usable, "
          f"load average {load_average()}")

    def batch(jobs):
        cmd = [pdos, "batch", "-q", "--no-slurm", "--jobs", str(jobs), "--from", listing,
               "-o", "/dev/null"]
        for s in SELECTIONS:
            cmd += ["-s", s]
        return cmd

    # Page cache warm for both forms of the bytes.
    run(batch(len(cpus)))
    run(["cat", one_file])
    results = {}
    fast = [
        ("pdos sum --threads 1, one file",
         [pdos, "sum", "-q", "--threads", "1", one_file, *SELECTIONS, "--columns", "/dev/null"], 1),
        ("pdos batch --jobs 1", batch(1), 1),
        ("pdos batch --jobs 2", batch(2), 2),
        ("pdos batch --jobs 1, 2 CPUs", batch(1), 2),
        ("pdos batch --jobs 8", batch(8), 8),
        ("pdos batch --jobs 1, 8 CPUs", batch(1), 8),
    ]
    fast = [c for c in fast if c[2] <= len(cpus)]
    # What the machine gives 8 CPUs of work at this moment: 8 processes of
    # --jobs 1, an eighth of the list each, one CPU each, which share no
    # lock, buffer or allocator. --jobs 8 near its time is held back by the
    # machine (other work on the CPUs, the shared caches and memory), not
    # by its own threads.
    apart = []
    if len(cpus) >= 8:
        paths = open(listing).read().split()
        parts = tempfile.TemporaryDirectory()
        for k in range(8):
            part = os.path.join(parts.name, f"part-{k}")
            with open(part, "w") as f:
                f.write("".join(p + "\n" for p in paths[k::8]))
            cmd = batch(1)
            cmd[cmd.index("--from") + 1] = part
            apart.append(cmd)
    # Round after round, each case once a round, so that a drift of the
    # (shared) machine touches them all alike.
    samples = {name: [] for name, _, _ in fast}
    apart_name = "8 processes of --jobs 1, an eighth each"
    if apart:
        samples[apart_name] = []
    for _ in range(runs):
        for name, cmd, n in fast:
            samples[name].append(run(cmd, set(cpus[:n])))
        if apart:
            samples[apart_name].append(run_apart(apart, cpus[:8]))
    if apart:
        fast.append((apart_name, None, 8))
    for name, _, n in fast:
        results[name] = (statistics.median(s[0] for s in samples[name]),
                         max(s[1] for s in samples[name]), n,
                         statistics.median(s[2] for s in samples[name]))
    if len(cpus) >= 8 and peers:
        peer = [sys.executable, "-c", PEER, HERE, listing, "8"]
        seconds, rss, cpu = run(peer, set(cpus[:8]))
        results["Python pool of 8, numpy reader"] = (seconds, rss, 8, cpu)
    loop = (f"while IFS= read -r f; do '{pdos}' stats -q --format csv \"$f\" "
            + " ".join(SELECTIONS) + f"; done < '{listing}'")
    if peers:
        seconds, rss, cpu = run(loop, {cpus[0]})
        results["shell loop of pdos stats"] = (seconds, rss, 1, cpu)
    print(f"  {'case':<44} {'CPUs':>4}  {'wall':>9}  {'CPU time':>9}  {'peak RSS':>9}")
    for name, (seconds, rss, n, cpu) in results.items():
        shown = f"{rss:5.1f} MiB" if rss > 0 else ""
        print(f"  {name:<44} {n:>4}  {seconds:7.3f} s  {cpu:7.3f} s  {shown}")

    status = 0

    def ratio(what, a, b, limit, at_least):
        nonlocal status
        if a not in results or b not in results:
            print(f"  {what}: skipped")
            return
        r = results[a][0] / results[b][0]
        ok = r >= limit if at_least else r <= limit
        status |= 0 if ok else 1
        print(f"  {what:<52} {r:6.2f}x  ({'>=' if at_least else '<='} {limit}) "
              f"{'ok' if ok else 'MISSED'}")

    ratio("batch --jobs 1 / sum of one file", "pdos batch --jobs 1",
          "pdos sum --threads 1, one file", 1.3, False)
    ratio("speed-up --jobs 8 / --jobs 1 on 8 CPUs", "pdos batch --jobs 1, 8 CPUs",
          "pdos batch --jobs 8", 6, True)
    ratio("speed-up --jobs 2 / --jobs 1 on 2 CPUs", "pdos batch --jobs 1, 2 CPUs",
          "pdos batch --jobs 2", 1.8, True)
    ratio("Python pool of 8 / batch --jobs 8", "Python pool of 8, numpy reader",
          "pdos batch --jobs 8", 20, True)
    ratio("shell loop of pdos stats / batch --jobs 1", "shell loop of pdos stats",
          "pdos batch --jobs 1", 5, True)
    if "pdos batch --jobs 8" in results:
        rss = results["pdos batch --jobs 8"][1]
        limit = 8 + 8 + 1
        ok = rss <= limit
        status |= 0 if ok else 1
        print(f"  {'peak RSS of batch --jobs 8':<52} {rss:6.1f} MiB (<= {limit}) "
              f"{'ok' if ok else 'MISSED'}")
    # One thread's CPU time leaves out the time other work held its CPU.
    one = ("pdos batch --jobs 1", "pdos sum --threads 1, one file")
    if all(k in results for k in one):
        print(f"  {'the same in CPU time (user + system)':<52} "
              f"{results[one[0]][3] / results[one[1]][3]:6.2f}x")
    if apart:
        print(f"  {'--jobs 8 / 8 separate processes (the machine)':<52} "
              f"{results['pdos batch --jobs 8'][0] / results[apart_name][0]:6.2f}x")
    # On a machine shared with other work, the speed-ups are bounded by the
    # CPU the case got: its CPU time against its wall time says how much.
    for name in ("pdos batch --jobs 2", "pdos batch --jobs 8"):
        if name in results:
            seconds, _, n, cpu = results[name]
            print(f"  {name}: {cpu / seconds:.2f} CPUs busy of {n}; CPU time "
                  f"{cpu / results['pdos batch --jobs 1'][3]:.2f}x that of --jobs 1")
    print(f"  load average after: {load_average()}")
    return status


if __name__ == "__main__":
    sys.exit(main())
