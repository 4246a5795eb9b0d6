"""Build backend for pip, named in pyproject.toml: builds the extension module with CMake and packs
it as a wheel. It needs nothing from a package index, only CMake, a C++20 compiler, Ninja (or make),
Abseil and the Python headers, so `pip install .` works offline. When one of those is missing the
build stops with one line naming it and the apt-get command that installs it.

The name, version and description come from pyproject.toml alone.

- `pip install .` builds in build/pip and installs a copy of the module, its type stub beside it and
  the stub package `plovik_client-stubs` that type checkers read. With GCC that build is
  profile-guided: the module is compiled instrumented, pgo_train.py runs it over a generated network
  the way a host does, and the module is compiled again with the profile that run left (a later
  build of the same sources uses that profile again).
- `pip install -e .` builds in build/editable and installs a .pth file that puts build/editable/python
  on sys.path: the environment imports the module straight from the build folder, so after changing
  the C++ sources `cmake --build build/editable` (or `pip install -e .` again) is all it takes. The
  stub package sits in that folder too, where type checkers find it through the .pth file.
- Both install the reference (docs/) and examples/host.py, which the docstrings point to, under
  share/doc/plovik_client/ in the environment's data folder (`sysconfig.get_path("data")`).

Build progress (the configure step, then one line per compile step) goes to the terminal when there
is one, else to stderr, which pip shows with `pip install -v .`. Environment:
PLOVIK_BUILD_DIR chooses the build folder, PLOVIK_JOBS the number of parallel compile jobs, and
PLOVIK_PGO=0 builds without the profile (one compile instead of two).

Run as a script, it builds a whole build folder the same way, benchmarks included (see main).
"""

import base64
import hashlib
import io
import os
import pathlib
import re
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import tomllib
import zipfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
MODULE = "plovik_client"
MODULE_FILE = f"{MODULE}.abi3.so"
# Shipped as the build produced them: the stub beside the module and the stub package.
TYPING_FILES = [f"{MODULE}.pyi", f"{MODULE}-stubs/__init__.pyi"]
# What the docstrings point to, installed as data (share/doc/plovik_client/ under the data folder).
DOC_PARTS = ["docs", "examples/host.py"]
DOC_FOLDER = f"share/doc/{MODULE}"
# bench/corpus.py generates the network the profile-guided build trains on.
SDIST_PARTS = ["CMakeLists.txt", "README.md", "pyproject.toml", "build_backend", "bench/corpus.py", "src",
               *DOC_PARTS]
# The Debian package that brings each thing a build needs (the packaging test holds these to
# scripts/build-packages.txt).
APT_PACKAGES = {
    "cmake": "cmake",
    "a C++20 compiler": "g++",
    "Ninja": "ninja-build",
    "Abseil": "libabsl-dev",
    "the Python headers": "python3-dev",
}
# How a failed configure names a missing dependency (CMake wraps its messages at any space).
CONFIGURE_FAULTS = [
    (r'provided\s+by\s+"absl"', "Abseil"),
    (r"Could\s+NOT\s+find\s+Python3\s+\(missing:[^)]*Development", "the Python headers"),
    (r"No\s+CMAKE_CXX_COMPILER\s+could\s+be\s+found", "a C++20 compiler"),
]
# One wheel serves every CPython from 3.11 on: the module uses the stable ABI only.
PYTHON_TAG = "cp311-abi3"
FIXED_TIME = (2020, 1, 1, 0, 0, 0)


# --- metadata -------------------------------------------------------------------------------------

def _project():
    with open(ROOT / "pyproject.toml", "rb") as f:
        return tomllib.load(f)["project"]


def _dist_name(project):
    return project["name"].replace("-", "_")


def _metadata_text(project):
    lines = ["Metadata-Version: 2.1", f"Name: {project['name']}", f"Version: {project['version']}"]
    if "description" in project:
        lines.append(f"Summary: {project['description']}")
    if "requires-python" in project:
        lines.append(f"Requires-Python: {project['requires-python']}")
    body = ""
    readme = project.get("readme")
    if isinstance(readme, str):
        body = (ROOT / readme).read_text(encoding="utf-8")
        kind = "text/markdown" if readme.endswith(".md") else "text/plain"
        lines.append(f"Description-Content-Type: {kind}")
    return "\n".join(lines) + "\n\n" + body


def _dist_info_files(project, tag):
    return {
        "METADATA": _metadata_text(project).encode(),
        "WHEEL": (f"Wheel-Version: 1.0\nGenerator: {MODULE} build_backend\n"
                  f"Root-Is-Purelib: false\nTag: {tag}\n").encode(),
    }


def _wheel_tag():
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return f"{PYTHON_TAG}-{platform}"


# --- building -------------------------------------------------------------------------------------

class _Progress:
    """Where progress lines go: pip hides a backend's output, so the terminal when there is one."""

    def __init__(self):
        try:
            self.out = open("/dev/tty", "w")
            self.owned = True
        except OSError:
            self.out, self.owned = sys.stderr, False

    def line(self, text):
        self.out.write(text.rstrip("\n") + "\n")
        self.out.flush()

    def close(self):
        if self.owned:
            self.out.close()


def _missing(things):
    """Stops the build with one line: what is missing and the command that installs it.

    SystemExit rather than an exception: pip runs the backend in a child and shows its output, and
    a traceback there would bury the one line that matters."""
    packages = " ".join(APT_PACKAGES[t] for t in things)
    names = things[0] if len(things) == 1 else ", ".join(things[:-1]) + " and " + things[-1]
    sudo = "" if os.geteuid() == 0 else "sudo "
    raise SystemExit(f"{MODULE}: cannot build without {names}; to install: "
                     f"{sudo}apt-get install --no-install-recommends {packages}")


def _has_compiler():
    cxx = os.environ.get("CXX", "").split()
    if cxx:
        return shutil.which(cxx[0]) is not None
    return any(shutil.which(name) for name in ("c++", "g++", "clang++"))


def _check_tools(build):
    missing = []
    if not shutil.which("cmake"):
        missing.append("cmake")
    if not _has_compiler():
        missing.append("a C++20 compiler")
    if not (build / "CMakeCache.txt").exists() and not (shutil.which("ninja") or shutil.which("make")):
        missing.append("Ninja")
    if missing:
        _missing(missing)


def _run(progress, what, command, echo, faults=(), env=None):
    """Runs a build step; shows its lines as they come when `echo`, and all of them if it fails.

    A failure whose output matches one of `faults` (pattern, what is missing) is told in one line."""
    progress.line(f"{MODULE}: {what}")
    kept = []
    with subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          errors="replace", env=env) as proc:
        for text in proc.stdout:
            kept.append(text)
            if echo:
                progress.line(text)
    if proc.returncode != 0:
        output = "".join(kept)
        missing = [thing for pattern, thing in faults if re.search(pattern, output)]
        if missing:
            _missing(missing)
        if not echo:
            for text in kept:
                progress.line(text)
        raise SystemExit(f"{MODULE}: {what} failed (exit {proc.returncode}); see the output above")


# What a trained profile depends on: the sources it was counted on and the training run.
PROFILE_INPUTS = ["CMakeLists.txt", "src", "build_backend/pgo_train.py", "bench/corpus.py"]


def _profile_inputs_digest():
    digest = hashlib.sha256()
    for part in PROFILE_INPUTS:
        path = ROOT / part
        for file in sorted(path.rglob("*")) if path.is_dir() else [path]:
            if file.is_file():
                digest.update(file.relative_to(ROOT).as_posix().encode() + b"\0" + file.read_bytes() + b"\0")
    return digest.hexdigest()


def _build(build, options, targets, profile):
    """Configures `build` with the CMake `options` and compiles `targets` (all when empty); with
    `profile` (and GCC) profile-guided: the module instrumented, a training run of it
    (pgo_train.py), then everything compiled again with the profile that run left. A profile
    trained on the very same inputs (pgo-trained.txt) is used again without a new training."""
    jobs = os.environ.get("PLOVIK_JOBS") or str(os.cpu_count() or 2)
    configure = ["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release", *options,
                 f"-DPython3_EXECUTABLE={sys.executable}"]
    _check_tools(build)
    if shutil.which("ninja") and not (build / "CMakeCache.txt").exists():
        configure += ["-G", "Ninja"]

    def compile_targets(names):
        return ["cmake", "--build", str(build), "-j", jobs, *(["--target", *names] if names else [])]

    def stage_applied():
        return (build / "pgo-stage.txt").read_text().strip()

    trained = build / "pgo-trained.txt"
    digest = _profile_inputs_digest() if profile else None
    if not profile:
        stage = ""
    elif trained.is_file() and trained.read_text() == digest:
        stage = "use"
    else:
        stage = "generate"
    progress = _Progress()
    try:
        trained.unlink(missing_ok=True)
        _run(progress, f"configuring in {build}", configure + [f"-DPLOVIK_PGO={stage}"], echo=False,
             faults=CONFIGURE_FAULTS)
        if stage_applied() == "generate":
            _run(progress, f"compiling the instrumented module with {jobs} jobs", compile_targets([MODULE]),
                 echo=True)
            # Counts left by an earlier training would be added to this one's.
            for counts in build.rglob("*.gcda"):
                counts.unlink()
            env = dict(os.environ, PYTHONPATH=str(build / "python"), PYTHONDONTWRITEBYTECODE="1")
            _run(progress, "training the profile on a generated network",
                 [sys.executable, str(ROOT / "build_backend" / "pgo_train.py")], echo=True, env=env)
            _run(progress, "configuring with the profile", configure + ["-DPLOVIK_PGO=use"], echo=False)
        _run(progress, f"compiling with {jobs} jobs", compile_targets(targets), echo=True)
        if stage_applied() == "use":
            trained.write_text(digest)
    finally:
        progress.close()


def _build_module(default_dir, profile):
    """The module alone, in PLOVIK_BUILD_DIR or build/<default_dir>; PLOVIK_PGO=0 turns the profile off."""
    build = pathlib.Path(os.environ.get("PLOVIK_BUILD_DIR") or ROOT / "build" / default_dir)
    _build(build, ["-DPLOVIK_TESTS=OFF", "-DPLOVIK_BENCH=OFF", "-DPLOVIK_FUZZ=OFF", "-DPLOVIK_PYTHON=ON"], [MODULE],
           profile and os.environ.get("PLOVIK_PGO", "1") != "0")
    return build / "python"


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def _doc_files(project):
    """docs/ and examples/host.py as wheel data, installed under share/doc/plovik_client/."""
    data = f"{_dist_name(project)}-{project['version']}.data/data/{DOC_FOLDER}"
    files = {}
    for part in DOC_PARTS:
        source = ROOT / part
        paths = sorted(p for p in source.rglob("*") if p.is_file()) if source.is_dir() else [source]
        for path in paths:
            if path.is_file() and "__pycache__" not in path.parts:
                files[f"{data}/{path.relative_to(ROOT).as_posix()}"] = path.read_bytes()
    return files


def _write_wheel(wheel_directory, files):
    """Packs `files` (archive name to bytes or (bytes, mode)) with a dist-info folder and RECORD."""
    project = _project()
    name, version, tag = _dist_name(project), project["version"], _wheel_tag()
    dist_info = f"{name}-{version}.dist-info"
    entries = {}
    files = dict(files, **_doc_files(project))
    for path, data in files.items():
        entries[path] = data if isinstance(data, tuple) else (data, 0o644)
    for path, data in _dist_info_files(project, tag).items():
        entries[f"{dist_info}/{path}"] = (data, 0o644)
    record = [_record_line(path, data) for path, (data, _) in entries.items()]
    record.append(f"{dist_info}/RECORD,,")
    entries[f"{dist_info}/RECORD"] = (("\n".join(record) + "\n").encode(), 0o644)
    wheel_name = f"{name}-{version}-{tag}.whl"
    with zipfile.ZipFile(pathlib.Path(wheel_directory) / wheel_name, "w", zipfile.ZIP_DEFLATED) as wheel:
        for path, (data, mode) in entries.items():
            info = zipfile.ZipInfo(path, date_time=FIXED_TIME)
            info.external_attr = mode << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(info, data)
    return wheel_name


def _write_metadata_dir(metadata_directory):
    project = _project()
    dist_info = pathlib.Path(metadata_directory) / f"{_dist_name(project)}-{project['version']}.dist-info"
    dist_info.mkdir(parents=True, exist_ok=True)
    for path, data in _dist_info_files(project, _wheel_tag()).items():
        (dist_info / path).write_bytes(data)
    return dist_info.name


# --- the hooks pip calls --------------------------------------------------------------------------

def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    return _write_metadata_dir(metadata_directory)


def prepare_metadata_for_build_editable(metadata_directory, config_settings=None):
    return _write_metadata_dir(metadata_directory)


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    built = _build_module("pip", profile=True)
    files = {MODULE_FILE: ((built / MODULE_FILE).read_bytes(), 0o755)}
    # No py.typed: a marker at the top of site-packages would belong to no package; a single-file
    # module is typed through its stub package.
    for extra in TYPING_FILES:
        if (built / extra).is_file():
            files[extra] = (built / extra).read_bytes()
    return _write_wheel(wheel_directory, files)


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    # Points at the build folder rather than rebuilding on import: an import that may start a C++
    # compile is slow and surprising in any process that imports the module; the folder holds the
    # module, its stub and the stub package together, so type checkers see the same files as the
    # interpreter.
    built = _build_module("editable", profile=False)
    project = _project()
    pth = f"__editable__.{_dist_name(project)}-{project['version']}.pth"
    return _write_wheel(wheel_directory, {pth: (str(built.resolve()) + "\n").encode()})


def build_sdist(sdist_directory, config_settings=None):
    project = _project()
    base = f"{_dist_name(project)}-{project['version']}"
    sdist_name = f"{base}.tar.gz"

    def keep(info):
        return None if "__pycache__" in info.name else info

    with tarfile.open(pathlib.Path(sdist_directory) / sdist_name, "w:gz") as sdist:
        for part in SDIST_PARTS:
            if (ROOT / part).exists():
                sdist.add(ROOT / part, arcname=f"{base}/{part}", filter=keep)
        pkg_info = _metadata_text(project).encode()
        info = tarfile.TarInfo(f"{base}/PKG-INFO")
        info.size = len(pkg_info)
        sdist.addfile(info, io.BytesIO(pkg_info))
    return sdist_name


def main(argv):
    """`python3 build_backend/plovik_build.py BUILD_DIR [CMAKE_OPTION...]`: everything (tests and
    benchmarks as the options say) built profile-guided in BUILD_DIR, as `pip install .` builds the
    module, for the interpreter that runs this."""
    if not argv or argv[0].startswith("-"):
        raise SystemExit(main.__doc__)
    _build(pathlib.Path(argv[0]).resolve(), argv[1:], [], profile=True)


if __name__ == "__main__":
    main(sys.argv[1:])
