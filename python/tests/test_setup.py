"""The build of the module for pip: the number of compile jobs it asks for."""

import importlib.util
import os

import pytest

from conftest import ROOT


def load_setup():
    spec = importlib.util.spec_from_file_location("pdos_setup", ROOT / "setup.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)  # not as __main__: setup() does not run
    return module


@pytest.mark.parametrize(
    "affinity, cpu_count, jobs",
    [
        ({0, 5, 9}, 64, 3),  # the CPUs the process may use, not those of the host
        (set(range(64)), 64, 8),  # capped
        (None, 5, 5),  # no affinity mask: the CPUs of the host
        (None, None, 1),  # nothing known
    ],
)
def test_build_jobs_follow_the_usable_cpus(monkeypatch, affinity, cpu_count, jobs):
    setup = load_setup()
    if affinity is None:
        monkeypatch.delattr(os, "sched_getaffinity", raising=False)
    else:
        monkeypatch.setattr(os, "sched_getaffinity", lambda pid: affinity)
    monkeypatch.setattr(os, "cpu_count", lambda: cpu_count)
    assert setup.build_jobs() == jobs
