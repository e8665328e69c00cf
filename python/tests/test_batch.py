"""pdos_sum.batch against pdos batch and a serial loop, with a process
pool and a Dask cluster on the loopback interface, a worker of which is
killed in the middle; the module's functions as tasks (threads=, pickling)."""

import concurrent.futures
import io
import logging
import os
import pickle
import shutil
import signal
import subprocess
import time

import numpy as np
import pytest

import pdos_sum
from conftest import BAD, write_pdos

pandas = pytest.importorskip("pandas")

SELECTIONS = ["Fe", "O:l=1", "Xx"]
DAMAGED = ["data_malformed.pdos", "data_cut_short.pdos", "energy_malformed.pdos"]


def make_files(folder, count):
    """count files of a few sizes; every 37th a damaged one, one missing."""
    paths = []
    for i in range(count):
        path = folder / f"calc{i:03d},x.pdos" if i == 3 else folder / f"calc{i:03d}.pdos"
        if i % 37 == 5:
            shutil.copy(BAD / DAMAGED[i % len(DAMAGED)], path)
        elif i != 11:
            write_pdos(path, records=9 + i % 9, nt=40 + i % 7, nspin=1 + i % 2)
        paths.append(str(path))
    return paths


def command_rows(binary, folder, paths, *extra):
    listing = folder / "list.txt"
    listing.write_text("".join(p + "\n" for p in paths))
    args = [binary, "batch", "--no-slurm", "--from", str(listing), *extra]
    for s in SELECTIONS:
        args += ["-s", s]
    run = subprocess.run(args, capture_output=True, text=True)
    assert run.returncode == 2, run.stderr
    return pandas.read_csv(io.StringIO(run.stdout), keep_default_na=False, na_values=["nan", ""],
                           float_precision="round_trip")


def same_rows(a, b):
    a = a.fillna({"message": "", "curve": "", "spin": ""}).reset_index(drop=True)
    b = b.fillna({"message": "", "curve": "", "spin": ""}).reset_index(drop=True)
    pandas.testing.assert_frame_equal(a, b, check_dtype=False, check_exact=True)


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("batch")
    return folder, make_files(folder, 200)


def test_rows_are_those_of_pdos_batch_serially_and_in_a_process_pool(pdos_binary, files):
    folder, paths = files
    mine = pdos_sum.batch(paths, SELECTIONS)
    assert list(mine.columns) == pdos_sum.BATCH_COLUMNS
    same_rows(mine, command_rows(pdos_binary, folder, paths))
    with concurrent.futures.ProcessPoolExecutor(2) as pool:
        same_rows(pdos_sum.batch(paths, SELECTIONS, executor=pool), mine)
    errors = mine[mine.status == "error"]
    assert sorted(set(errors.file)) == sorted(p for i, p in enumerate(paths) if i % 37 == 5 or i == 11)
    assert (errors.groupby("file").size() == 1).all()
    missing = errors[errors.file == paths[11]].message.iloc[0]
    assert missing.startswith(f"cannot open {paths[11]}: ")


def test_values_against_numpy_and_stats(files):
    folder, paths = files
    rows = pdos_sum.batch(paths[:3], ["Fe"], fermi=-9.8, window="-0.15:")
    for path in paths[:3]:
        f = pdos_sum.read(path)
        rho = f.data[f.select("Fe")].sum(axis=0)[:, 0]
        e = f.energy + 9.8
        keep = e >= -0.15
        states = np.sum((rho[keep][1:] + rho[keep][:-1]) * np.diff(e[keep])) / 2
        mine = rows[(rows.file == path)].iloc[0]
        assert mine.states == pytest.approx(states, rel=1e-12)
        expected = pdos_sum.stats(path, "Fe", fermi=-9.8, window="-0.15:")
        got = rows[rows.file == path].drop(columns=["file", "status", "message"])
        same_rows(got, pandas.DataFrame(expected))


def test_per_file_fermi_levels_and_a_missing_entry(files):
    folder, paths = files
    levels = {paths[0]: -9.7, paths[1]: -9.75}
    rows = pdos_sum.batch(paths[:3], ["Fe"], fermi=levels)
    for p in paths[:2]:
        expected = pandas.DataFrame(pdos_sum.stats(p, "Fe", fermi=levels[p]))
        same_rows(rows[rows.file == p].drop(columns=["file", "status", "message"]), expected)
    last = rows[rows.file == paths[2]]
    assert list(last.status) == ["error"]
    assert last.message.iloc[0] == f"{paths[2]}: no Fermi level in fermi"


def test_module_functions_are_tasks(files):
    folder, paths = files
    for fn in (pdos_sum.sum, pdos_sum.stats, pdos_sum.read, pdos_sum.batch):
        assert pickle.loads(pickle.dumps(fn)) is fn
    with concurrent.futures.ProcessPoolExecutor(2) as pool:
        rows = list(pool.map(pdos_sum.stats, paths[:4], ["Fe"] * 4))
    assert rows == [pdos_sum.stats(p, "Fe", threads=1) for p in paths[:4]]
    e, sums = pdos_sum.sum(paths[0], "Fe", threads=3)
    assert np.array_equal(sums, pdos_sum.sum(paths[0], "Fe", threads=1)[1])
    for bad in (0, -1, 1.5, True):
        with pytest.raises((ValueError, TypeError)):
            pdos_sum.stats(paths[0], "Fe", threads=bad)


def test_without_pandas_a_list_of_dicts(files, monkeypatch):
    folder, paths = files
    frame = pdos_sum.batch(paths[:6], ["Fe", "Xx"])
    monkeypatch.setitem(__import__("sys").modules, "pandas", None)  # import fails
    rows = pdos_sum.batch(paths[:6], ["Fe", "Xx"])
    assert isinstance(rows, list) and list(rows[0]) == pdos_sum.BATCH_COLUMNS
    same_rows(pandas.DataFrame(rows, columns=pdos_sum.BATCH_COLUMNS), frame)
    assert [r["status"] for r in rows if r["file"] == paths[5]] == ["error"]
    xx = [r for r in rows if r["curve"] == "Xx"]
    assert xx and all(r["states"] == 0 and r["centre"] is None for r in xx)


# --- Dask -----------------------------------------------------------------


class KillingExecutor(concurrent.futures.Executor):
    """The executor of a Dask client that kills one worker process with
    SIGKILL once a few of the tasks are done."""

    def __init__(self, client):
        self.client = client
        self.inner = client.get_executor()
        self.killed = None

    def map(self, fn, *iterables, timeout=None, chunksize=1):
        futures = [self.inner.submit(fn, *args) for args in zip(*iterables)]
        while sum(f.done() for f in futures) < 10:
            time.sleep(0.002)
        pids = self.client.run(os.getpid)
        self.killed = sorted(pids.values())[0]
        os.kill(self.killed, signal.SIGKILL)
        return (f.result() for f in futures)


def test_dask_cluster_gives_the_same_rows_and_survives_a_killed_worker(pdos_binary, files):
    distributed = pytest.importorskip("dask.distributed")
    folder, paths = files
    serial = pdos_sum.batch(paths, SELECTIONS)
    start = time.monotonic()
    with distributed.LocalCluster(
        n_workers=2,
        threads_per_worker=1,
        processes=True,
        host="127.0.0.1",
        dashboard_address=None,
        silence_logs=logging.CRITICAL,
    ) as cluster, distributed.Client(cluster) as client:
        on_dask = pdos_sum.batch(paths, SELECTIONS, executor=client.get_executor())
        same_rows(on_dask, serial)
        same_rows(on_dask, command_rows(pdos_binary, folder, paths))

        killing = KillingExecutor(client)
        after_kill = pdos_sum.batch(paths, SELECTIONS, executor=killing)
        assert killing.killed not in client.run(os.getpid).values()
        same_rows(after_kill, serial)
    print(f"dask test: {time.monotonic() - start:.1f} s")
