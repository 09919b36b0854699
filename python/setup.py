"""Builds the package's native library from the project's sources with
CMake (the streaming library and the core, linked into
aacdec/_aacdec_native.so), as part of `pip install ./python`.

The project's sources are the folder above this one, so the package is
built from a checkout of the repository. AACDEC_CMAKE_ARGS adds arguments to
the CMake configuration (e.g. -DAACDEC_SIMD_MAX=sse2)."""
import os
import shlex
import shutil
import subprocess
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent


class CMakeBuild(build_ext):
    def get_ext_filename(self, ext_name):
        # A plain shared object loaded through ctypes, not a CPython module:
        # no interpreter tag in its name.
        return os.path.join(*ext_name.split(".")) + ".so"

    def build_extension(self, ext):
        if not (ROOT / "include" / "aacdec_stream.h").is_file():
            raise RuntimeError(f"the aacdec sources are not in {ROOT}: build the package from a checkout "
                               "of the repository (pip install ./python)")
        cmake = shutil.which("cmake")
        if not cmake:
            raise RuntimeError("cmake is needed to build aacdec's native library (Debian: apt-get install "
                               "cmake g++; the repository's tools/install_deps.sh installs them)")
        build = Path(self.build_temp).resolve() / "cmake"
        args = [cmake, "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                "-DAACDEC_BUILD_TESTS=OFF", "-DAACDEC_BUILD_TOOLS=OFF", "-DAACDEC_BUILD_BENCH=OFF",
                "-DAACDEC_INSTALL=OFF", "-DAACDEC_GST=OFF", "-DAACDEC_BUILD_PYTHON=ON"]
        if shutil.which("ninja"):
            args += ["-G", "Ninja"]
        args += shlex.split(os.environ.get("AACDEC_CMAKE_ARGS", ""))
        subprocess.run(args, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(os.cpu_count() or 1, 8))
        subprocess.run([cmake, "--build", str(build), "--target", "aacdec_python", "-j", jobs], check=True)
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(build / "python" / "aacdec" / "_aacdec_native.so", target)


setup(ext_modules=[Extension("aacdec._aacdec_native", sources=[])], cmdclass={"build_ext": CMakeBuild})
