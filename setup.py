"""Build backend for pip (named in pyproject.toml): builds the extension module
with CMake and packs it as a wheel.

    pip install --no-build-isolation .

CMake, Ninja (or make) and a C++20 compiler must be installed. The module is
built against the stable ABI, so one wheel serves every CPython from 3.11 on.
Set PLOVIK_BUILD_DIR to reuse a build directory between runs.
"""

import base64
import hashlib
import io
import os
import pathlib
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import zipfile

NAME = "plovik_client"
VERSION = "0.1.0"
MODULE_FILE = f"{NAME}.abi3.so"
ROOT = pathlib.Path(__file__).resolve().parent
SDIST_PARTS = ["CMakeLists.txt", "README.md", "pyproject.toml", "setup.py", "src", "scripts"]


def _build_dir():
    return pathlib.Path(os.environ.get("PLOVIK_BUILD_DIR", ROOT / "build" / "pip"))


def _build_module():
    build = _build_dir()
    configure = ["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                 "-DPLOVIK_TESTS=OFF", "-DPLOVIK_BENCH=OFF", "-DPLOVIK_PYTHON=ON",
                 f"-DPython3_EXECUTABLE={sys.executable}"]
    if shutil.which("ninja") and not (build / "CMakeCache.txt").exists():
        configure += ["-G", "Ninja"]
    subprocess.run(configure, check=True)
    subprocess.run(["cmake", "--build", str(build), "--target", NAME, "-j", str(os.cpu_count() or 2)],
                   check=True)
    return build / "python" / MODULE_FILE


def _metadata():
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    return (f"Metadata-Version: 2.1\nName: {NAME}\nVersion: {VERSION}\n"
            "Summary: Sans-IO client core for an IRC chat network with IRCv3 extensions\n"
            "Requires-Python: >=3.11\nDescription-Content-Type: text/markdown\n\n" + readme)


def _wheel_tag():
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return f"cp311-abi3-{platform}"


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


# The hooks pip calls.

def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    module = _build_module().read_bytes()
    tag = _wheel_tag()
    dist_info = f"{NAME}-{VERSION}.dist-info"
    files = {
        MODULE_FILE: module,
        f"{dist_info}/METADATA": _metadata().encode(),
        f"{dist_info}/WHEEL": (f"Wheel-Version: 1.0\nGenerator: {NAME} setup.py\n"
                               f"Root-Is-Purelib: false\nTag: {tag}\n").encode(),
        f"{dist_info}/top_level.txt": f"{NAME}\n".encode(),
    }
    record = [_record_line(name, data) for name, data in files.items()]
    record.append(f"{dist_info}/RECORD,,")
    files[f"{dist_info}/RECORD"] = ("\n".join(record) + "\n").encode()
    wheel_name = f"{NAME}-{VERSION}-{tag}.whl"
    with zipfile.ZipFile(pathlib.Path(wheel_directory) / wheel_name, "w", zipfile.ZIP_DEFLATED) as wheel:
        for name, data in files.items():
            info = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
            info.external_attr = (0o755 if name == MODULE_FILE else 0o644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(info, data)
    return wheel_name


def build_sdist(sdist_directory, config_settings=None):
    base = f"{NAME}-{VERSION}"
    sdist_name = f"{base}.tar.gz"

    def keep(info):
        return None if "__pycache__" in info.name else info

    with tarfile.open(pathlib.Path(sdist_directory) / sdist_name, "w:gz") as sdist:
        for part in SDIST_PARTS:
            if (ROOT / part).exists():
                sdist.add(ROOT / part, arcname=f"{base}/{part}", filter=keep)
        pkg_info = _metadata().encode()
        info = tarfile.TarInfo(f"{base}/PKG-INFO")
        info.size = len(pkg_info)
        sdist.addfile(info, io.BytesIO(pkg_info))
    return sdist_name


if __name__ == "__main__":
    sys.exit("setup.py is a build backend for pip: run `pip install --no-build-isolation .`")
