"""Builds the pdos_sum module with CMake (only its target), for pip: in the
Makefile's build tree where that was configured for this interpreter (make
test has then compiled the libraries already), else in a tree of its own
under build-python/."""

import os
import pathlib
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent
# At most this many compile jobs: each compile of the module's sources takes
# some hundreds of MB, and a pip install should not take a whole large host.
MOST_JOBS = 8


def build_jobs():
    """The compile jobs of the build: as many as the CPUs this process may
    run on (its affinity mask, where the system has one), at most
    MOST_JOBS."""
    try:
        cpus = len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        cpus = os.cpu_count() or 1
    return max(1, min(cpus, MOST_JOBS))


def configured_tree():
    """The Makefile's build tree (PDOS_BUILD_DIR, else build/) when it was
    configured from this source for this interpreter with the module on, so
    that the module builds there from the libraries already compiled."""
    tree = pathlib.Path(os.environ.get("PDOS_BUILD_DIR", ROOT / "build")).resolve()
    try:
        cache = (tree / "CMakeCache.txt").read_text(errors="replace").splitlines()
    except OSError:
        return None
    entries = {}
    for line in cache:
        name, sep, value = line.partition("=")
        if sep and not line.startswith(("#", "//")):
            entries[name.split(":")[0]] = value
    python = entries.get("Python3_EXECUTABLE", "")
    if pathlib.Path(entries.get("CMAKE_HOME_DIRECTORY", "")).resolve() != ROOT:
        return None
    if not python or os.path.realpath(python) != os.path.realpath(sys.executable):
        return None
    if not (tree / "CMakeFiles" / "pdos_sum.dir").is_dir():
        return None
    return tree


class cmake_build(build_ext):
    def build_extension(self, ext):
        out = pathlib.Path(self.get_ext_fullpath(ext.name)).resolve()
        tree = configured_tree()
        if tree is not None:
            print(f"building pdos_sum in the configured tree {tree}")
            self.build_in(tree, out)
            return
        tree = ROOT / "build-python" / "cmake"
        tree.mkdir(parents=True, exist_ok=True)
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(tree),
            "-DCMAKE_BUILD_TYPE=Release",
            f"-DPython3_EXECUTABLE={sys.executable}",
            "-DPDOS_BUILD_TESTS=OFF",
            "-DPDOS_PYTHON=ON",
        ]
        try:
            import pybind11

            configure.append(f"-Dpybind11_DIR={pybind11.get_cmake_dir()}")
        except ImportError:
            pass
        subprocess.run(configure, check=True)
        self.build_in(tree, out)

    def build_in(self, tree, out):
        subprocess.run(
            ["cmake", "--build", str(tree), "--target", "pdos_sum", "-j", str(build_jobs())],
            check=True,
        )
        built = list((tree / "python").glob("pdos_sum*.so"))
        if len(built) != 1:
            raise RuntimeError("CMake built no pdos_sum module (are NumPy and pybind11 installed?)")
        out.parent.mkdir(parents=True, exist_ok=True)
        self.copy_file(str(built[0]), str(out))


if __name__ == "__main__":  # as pip's build backend and "python setup.py" run it
    # setup.cfg puts setuptools' folders under build-python/; it must exist.
    (ROOT / "build-python").mkdir(exist_ok=True)
    setup(ext_modules=[Extension("pdos_sum", sources=[])], cmdclass={"build_ext": cmake_build})
