"""Builds the pdos_sum module with CMake (only its target), for pip."""

import os
import pathlib
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


class cmake_build(build_ext):
    def build_extension(self, ext):
        out = pathlib.Path(self.get_ext_fullpath(ext.name)).resolve()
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
        subprocess.run(
            ["cmake", "--build", str(tree), "--target", "pdos_sum", "-j", str(os.cpu_count() or 2)],
            check=True,
        )
        built = list((tree / "python").glob("pdos_sum*.so"))
        if len(built) != 1:
            raise RuntimeError("CMake built no pdos_sum module (are NumPy and pybind11 installed?)")
        out.parent.mkdir(parents=True, exist_ok=True)
        self.copy_file(str(built[0]), str(out))


# setup.cfg puts setuptools' folders under build-python/; it must exist.
(ROOT / "build-python").mkdir(exist_ok=True)
setup(ext_modules=[Extension("pdos_sum", sources=[])], cmdclass={"build_ext": cmake_build})
