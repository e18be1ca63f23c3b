"""Builds the korvane module: CMake builds the escaping library of this tree (static, release),
then setuptools compiles the module over it and links the library in, its symbols hidden.

Needs a C and C++ compiler, CMake and Python's headers (python3-dev), nothing from the Python
package index: `pip install --no-build-isolation .` over the system's setuptools.
"""
import os
import re
import shutil
import subprocess
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent
HEADER = ROOT / "escaping" / "include" / "korvane" / "escaping.h"


def project_version():
    """The project's version, as CMakeLists.txt gives it to the library."""
    match = re.search(r"project\(Korvane VERSION (\d+\.\d+\.\d+)", (ROOT / "CMakeLists.txt").read_text())
    if match is None:
        raise RuntimeError("CMakeLists.txt: no project(Korvane VERSION ...) line")
    return match.group(1)


class BuildWithLibrary(build_ext):
    """Builds the library with CMake before the module."""

    def run(self):
        build = Path(self.build_temp).resolve() / "escaping-library"
        configure = ["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                     "-DKORVANE_TESTS=OFF", "-DKORVANE_HOST=OFF", "-DKORVANE_DOCS=OFF"]
        if not (build / "CMakeCache.txt").exists() and shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        subprocess.check_call(configure)
        # CMAKE_BUILD_PARALLEL_LEVEL, when set, limits the jobs.
        subprocess.check_call(["cmake", "--build", str(build), "--target", "korvane_escaping"])
        library = build / "escaping" / "libkorvane_escaping.a"
        for ext in self.extensions:
            ext.include_dirs += [str(HEADER.parent.parent), str(build / "escaping" / "include")]
            ext.extra_objects.append(str(library))
            ext.depends += [str(library), str(HEADER)]
        super().run()


setup(
    version=project_version(),
    ext_modules=[
        Extension(
            "korvane._korvane",
            sources=["python/korvane/_korvane.c"],
            # Only the module's entry is exported; the library stays inside.
            extra_link_args=["-Wl,--exclude-libs,ALL"],
        )
    ],
    cmdclass={"build_ext": BuildWithLibrary},
)
