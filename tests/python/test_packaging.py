"""Packaging: the build backend packs a built module into wheels that pip can install, the
Debian package lists hold what the build uses, and a real pip install type-checks.

Most tests replace the compile step by a small stand-in build folder, so they check packing,
metadata and the editable form without building again; the venv tests build for real once."""

import base64
import csv
import hashlib
import importlib.util
import io
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tarfile
import tomllib
import zipfile

import pytest

from conftest import load_module

ROOT = pathlib.Path(__file__).resolve().parents[2]
BACKEND = ROOT / "build_backend" / "plovik_build.py"
BUILT_FILES = {"plovik_client.abi3.so": b"\x7fELF stand-in", "plovik_client.pyi": b"class Client: ...\n",
               "plovik_client-stubs/__init__.pyi": b"class Client: ...\n"}
with open(ROOT / "pyproject.toml", "rb") as f:
    _PROJECT = tomllib.load(f)["project"]
# Where a wheel keeps the reference: installed under share/doc/plovik_client/ in the data folder.
DOC_DATA = f"{_PROJECT['name']}-{_PROJECT['version']}.data/data/share/doc/plovik_client"


@pytest.fixture
def built(tmp_path):
    folder = tmp_path / "build" / "python"
    folder.mkdir(parents=True)
    for name, data in BUILT_FILES.items():
        (folder / name).parent.mkdir(parents=True, exist_ok=True)
        (folder / name).write_bytes(data)
    return folder


@pytest.fixture
def backend(monkeypatch, built):
    module = load_module("plovik_build", BACKEND)
    monkeypatch.setattr(module, "_build_module", lambda default_dir, profile: built)
    return module


@pytest.fixture(scope="module")
def project():
    return _PROJECT


def read_wheel(path):
    with zipfile.ZipFile(path) as wheel:
        return {name: wheel.read(name) for name in wheel.namelist()}


def check_record(files, dist_info):
    rows = list(csv.reader(io.StringIO(files[f"{dist_info}/RECORD"].decode())))
    assert {row[0] for row in rows} == set(files)
    for name, digest, size in rows:
        if name == f"{dist_info}/RECORD":
            assert (digest, size) == ("", "")
            continue
        want = base64.urlsafe_b64encode(hashlib.sha256(files[name]).digest()).rstrip(b"=").decode()
        assert (digest, int(size)) == (f"sha256={want}", len(files[name])), name


def doc_files():
    """What the wheel ships as data: docs/ and examples/host.py, by their names in the repository."""
    names = [p.relative_to(ROOT).as_posix() for p in (ROOT / "docs").rglob("*") if p.is_file()]
    return sorted(names + ["examples/host.py"])


def test_wheel_holds_the_module_its_typing_files_and_metadata_from_pyproject(backend, project, tmp_path):
    name = backend.build_wheel(str(tmp_path))
    assert name.startswith(f"{project['name']}-{project['version']}-cp311-abi3-")
    files = read_wheel(tmp_path / name)
    dist_info = f"{project['name']}-{project['version']}.dist-info"
    # No py.typed at the top: there it would mark no package.
    assert {f: d for f, d in files.items() if not f.startswith((dist_info, DOC_DATA))} == BUILT_FILES
    assert sorted(f[len(DOC_DATA) + 1:] for f in files if f.startswith(DOC_DATA)) == doc_files()
    assert files[f"{DOC_DATA}/docs/errors.md"] == (ROOT / "docs" / "errors.md").read_bytes()
    metadata = files[f"{dist_info}/METADATA"].decode()
    assert f"Name: {project['name']}\nVersion: {project['version']}\n" in metadata
    assert f"Requires-Python: {project['requires-python']}\n" in metadata
    check_record(files, dist_info)

    # pip may ask for the metadata before the build; both must agree.
    meta_dir = tmp_path / "meta"
    meta_dir.mkdir()
    prepared = backend.prepare_metadata_for_build_wheel(str(meta_dir))
    assert prepared == dist_info
    assert (meta_dir / prepared / "METADATA").read_text() == metadata


def test_editable_wheel_points_at_the_build_folder(backend, built, tmp_path):
    files = read_wheel(tmp_path / backend.build_editable(str(tmp_path)))
    pth = [f for f in files if f.endswith(".pth")]
    assert len(pth) == 1
    assert files[pth[0]].decode().strip() == str(built)
    assert not any(f.endswith((".so", ".pyi", "py.typed")) for f in files)
    assert f"{DOC_DATA}/examples/host.py" in files


def test_every_file_the_docstrings_point_to_is_shipped():
    import plovik_client

    Client = plovik_client.Client
    docs = [Client.__doc__] + [getattr(Client, n).__doc__ or "" for n in Client.__dict__
                               if not n.startswith("__")]
    pointed = set(re.findall(r"\b(?:docs|examples)/[\w./-]*\w", "\n".join(docs)))
    assert "docs/errors.md" in pointed and "examples/host.py" in pointed
    shipped = set(doc_files())
    assert pointed - shipped == set()
    # The class docstring says where an installed copy keeps them.
    assert "share/doc/plovik_client/" in Client.__doc__


def test_sdist_holds_what_a_build_needs(backend, project, tmp_path):
    with tarfile.open(tmp_path / backend.build_sdist(str(tmp_path))) as sdist:
        names = set(sdist.getnames())
    base = f"{project['name']}-{project['version']}"
    for needed in ("CMakeLists.txt", "pyproject.toml", "PKG-INFO", "build_backend/plovik_build.py",
                   "build_backend/pgo_train.py", "bench/corpus.py", "src/python/module.cpp", *doc_files()):
        assert f"{base}/{needed}" in names


# --- the profile-guided build ----------------------------------------------------------------------

# A cmake that logs each call and plays both CMake's part (pgo-stage.txt, as CMakeLists.txt writes it)
# and the compile's: a module that the training imports and that notes it ran.
FAKE_CMAKE = """#!/bin/sh
echo "$*" >>"$CMAKE_LOG"
case " $* " in
  *" -S "*)
    while [ "$1" != -B ]; do shift; done; build=$2
    mkdir -p "$build/python"
    case " $* " in
      *" -DPLOVIK_PGO=generate "*) echo "$FAKE_STAGE" >"$build/pgo-stage.txt" ;;
      *" -DPLOVIK_PGO=use "*) echo use >"$build/pgo-stage.txt" ;;
      *) echo none >"$build/pgo-stage.txt" ;;
    esac ;;
  *" --build "*)
    build=$2
    cat >"$build/python/plovik_client.py" <<'PY'
import os
open(os.environ["CMAKE_LOG"], "a").write("trained\\n")
class Client:
    def __init__(self, *args, **kwargs): pass
    def poll_transmit(self): return None
    def __getattr__(self, name): return lambda *args, **kwargs: None
PY
    ;;
esac
"""


@pytest.mark.parametrize("profile, stage, earlier, steps", [
    (True, "generate", None, ["configure generate", "build plovik_client", "trained", "configure use",
                              "build plovik_client"]),
    (True, "generate", "same", ["configure use", "build plovik_client"]),
    (True, "generate", "other", ["configure generate", "build plovik_client", "trained", "configure use",
                                 "build plovik_client"]),
    (True, "none", None, ["configure generate", "build plovik_client"]),
    (False, None, "same", ["configure none", "build plovik_client"]),
], ids=["GCC: instrumented, trained, built with the profile", "trained on these sources: built with it",
        "trained on other sources: trained again", "another compiler: built once", "no profile: built once"])
def test_the_backend_builds_profile_guided_in_one_folder(monkeypatch, tmp_path, profile, stage, earlier, steps):
    tools = tmp_path / "bin"
    tools.mkdir()
    (tools / "cmake").write_text(FAKE_CMAKE)
    (tools / "cmake").chmod(0o755)
    log = tmp_path / "calls"
    build = tmp_path / "build"
    stale = build / "CMakeFiles" / "old.cpp.gcda"
    stale.parent.mkdir(parents=True)
    stale.write_bytes(b"counts of an earlier run")
    monkeypatch.setenv("PATH", f"{tools}:{os.environ['PATH']}")
    monkeypatch.setenv("CMAKE_LOG", str(log))
    monkeypatch.setenv("FAKE_STAGE", stage or "none")
    monkeypatch.setenv("PLOVIK_BUILD_DIR", str(build))
    monkeypatch.delenv("PLOVIK_PGO", raising=False)
    module = load_module("plovik_build_pgo", BACKEND)
    monkeypatch.setattr(module, "_Progress", lambda: type("Quiet", (), {
        "line": lambda self, text: None, "close": lambda self: None})())
    stamp = build / "pgo-trained.txt"
    if earlier:
        stamp.write_text(module._profile_inputs_digest() if earlier == "same" else "0" * 64)
    assert module._build_module("pip", profile) == build / "python"

    def step(call):
        if call == "trained":
            return call
        if " -S " in f" {call} ":
            pgo = [w for w in call.split() if w.startswith("-DPLOVIK_PGO=")]
            return f"configure {pgo[0].split('=', 1)[1] or 'none'}"
        return f"build {call.split('--target ')[1]}"

    assert [step(c) for c in log.read_text().splitlines()] == steps
    # Only a training run clears the counts an earlier one left, and a build with a profile
    # notes what it was trained on.
    assert stale.exists() == ("trained" not in steps)
    used = "configure use" in steps
    assert (stamp.read_text() if stamp.exists() else None) == (module._profile_inputs_digest() if used else None)


def test_the_training_run_drives_the_module_without_error(tmp_path):
    """The training uses the module's own API; run here on the module under test."""
    import plovik_client

    env = dict(os.environ, PYTHONPATH=str(pathlib.Path(plovik_client.__file__).parent))
    result = subprocess.run([sys.executable, str(ROOT / "build_backend" / "pgo_train.py")], cwd=tmp_path,
                            env=env, capture_output=True, text=True, timeout=600)
    assert result.returncode == 0, result.stderr


# --- the Debian package lists ---------------------------------------------------------------------

SCRIPTS = ROOT / "scripts"


def package_list(name):
    """The packages of scripts/NAME-packages.txt, in order."""
    text = (SCRIPTS / f"{name}-packages.txt").read_text(encoding="utf-8")
    return [word for line in text.splitlines() for word in line.split("#", 1)[0].split()]


# Where CMakeLists.txt finds something, and the Debian package that brings it. A find_package the
# table lacks fails the test below, so a new dependency cannot slip past the lists.
PROVIDED_BY = {"absl": "libabsl-dev", "GTest": "libgtest-dev", "benchmark": "libbenchmark-dev",
               "Python3": "python3-dev"}
# Options whose parts only the test command builds.
TEST_ONLY_OPTIONS = {"PLOVIK_TESTS", "PLOVIK_BENCH", "PLOVIK_FUZZ"}


def cmake_needs():
    """(package, needed by every build) for each find_package in CMakeLists.txt."""
    needs = []
    conditions = []
    for line in (ROOT / "CMakeLists.txt").read_text(encoding="utf-8").splitlines():
        line = line.split("#", 1)[0].strip()
        if m := re.match(r"if\s*\((.*)\)", line):
            conditions.append(m.group(1))
        elif re.match(r"endif\s*\(", line):
            conditions.pop()
        elif m := re.match(r"find_package\s*\(\s*(\w+)", line):
            assert m.group(1) in PROVIDED_BY, f"no Debian package known for find_package({m.group(1)})"
            test_only = any(word in TEST_ONLY_OPTIONS for c in conditions for word in c.split())
            needs.append((PROVIDED_BY[m.group(1)], not test_only))
    return needs


def test_the_quick_start_installs_every_package_the_build_uses():
    build = package_list("build")
    every = build + package_list("network") + package_list("test")
    assert len(every) == len(set(every)), "a package is listed twice"
    needs = cmake_needs()
    assert {p for p, _ in needs} == set(PROVIDED_BY.values())
    for package, always in needs:
        assert package in (build if always else every), package
    cmake = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    assert re.search(r"project\([^)]*LANGUAGES CXX", cmake)
    # The tools themselves: CMake, the generator every script names, the compiler, the interpreter.
    assert {"cmake", "ninja-build", "g++", "python3"} <= set(build)
    for script in ("quickstart.sh", "test-all.sh"):
        text = (SCRIPTS / script).read_text(encoding="utf-8")
        assert "-G Ninja" in text and "scripts/build-packages.txt" in text, script
    assert "scripts/test-packages.txt" in (SCRIPTS / "test-all.sh").read_text(encoding="utf-8")


def test_the_readme_and_the_backend_name_the_build_packages():
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    use = readme[readme.index("## Use"):]
    apt = re.search(r"apt-get install --no-install-recommends ([^\n`]+)", use)
    assert apt, "README's Use names no apt-get command"
    assert set(apt.group(1).split()) >= set(package_list("build"))
    module = load_module("plovik_build_names", BACKEND)
    assert set(module.APT_PACKAGES.values()) <= set(package_list("build"))


def fake_tools(folder, installed):
    """A PATH folder whose dpkg-query reports `installed` only and whose apt-get records its call."""
    folder.mkdir()
    log = folder / "calls"
    (folder / "dpkg-query").write_text(
        "#!/bin/sh\n" + "".join(f'[ "$3" = "{p}" ] && {{ echo "install ok installed"; exit 0; }}\n'
                                for p in installed) + "exit 1\n")
    (folder / "apt-get").write_text(f'#!/bin/sh\necho "apt-get $*" >>{log}\n')
    (folder / "sudo").write_text('#!/bin/sh\nexec "$@"\n')
    for tool in ("dpkg-query", "apt-get", "sudo"):
        (folder / tool).chmod(0o755)
    return log


@pytest.mark.parametrize("installed, installs", [
    (["a", "b++", "c"], None),
    (["b++"], "a c"),
], ids=["all there: nothing runs", "only the missing ones"])
def test_ensure_packages_installs_only_what_is_missing(tmp_path, installed, installs):
    lists = tmp_path / "one.txt", tmp_path / "two.txt"
    lists[0].write_text("# header\na   # trailing comment\n\nb++\n")
    lists[1].write_text("c")  # no final newline
    log = fake_tools(tmp_path / "bin", installed)
    env = dict(os.environ, PATH=f"{tmp_path / 'bin'}:/usr/bin:/bin")
    result = subprocess.run(["bash", str(SCRIPTS / "ensure-packages.sh"), *map(str, lists)],
                            env=env, capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    if installs is None:
        assert (result.stdout, log.exists()) == ("", False)
    else:
        assert result.stdout == f"installing: {installs}\n"
        assert log.read_text().splitlines()[-1].endswith(f"--no-install-recommends {installs}")


def test_every_listed_package_is_a_real_installed_package():
    """After the test command's install step, dpkg knows every listed name as installed: a name
    dpkg never reports (a virtual package, a typo) would be installed again on every run."""
    if shutil.which("dpkg-query") is None:
        pytest.skip("not a Debian machine")
    every = package_list("build") + package_list("network") + package_list("test")
    missing = [p for p in every if subprocess.run(
        ["dpkg-query", "-W", "-f=${Status}", p], capture_output=True, text=True).stdout
        != "install ok installed"]
    if missing and os.environ.get("CI") != "true":
        pytest.skip(f"not installed here (scripts/test-all.sh installs them): {' '.join(missing)}")
    assert missing == []


# --- pip in a virtual environment -----------------------------------------------------------------

def clean_env(**extra):
    """The environment without what would let a child find the module outside the venv."""
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "MYPYPATH")}
    env.update(PIP_DISABLE_PIP_VERSION_CHECK="1", PIP_NO_INPUT="1", PIP_NO_CACHE_DIR="1",
               PYTHONDONTWRITEBYTECODE="1")
    env.update(extra)
    return env


def make_venv(folder):
    if importlib.util.find_spec("ensurepip") is None:
        reason = f"{sys.executable} cannot make a venv with pip (Debian: apt-get install python3-venv)"
        if os.environ.get("CI") == "true":
            pytest.fail(reason, pytrace=False)
        pytest.skip(reason)
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(folder)], check=True,
                   capture_output=True, timeout=300)
    return folder / "bin" / "python"


def pip_install(python, *args, env, cwd):
    return subprocess.run([str(python), "-m", "pip", "install", "--no-build-isolation", "--no-index",
                           "--no-deps", *args], env=env, cwd=cwd, capture_output=True, text=True,
                          timeout=3600)


@pytest.fixture(scope="session")
def venv_python(tmp_path_factory):
    return make_venv(tmp_path_factory.mktemp("venv") / "env")


def link_tools(folder, names):
    folder.mkdir()
    for name in names:
        (folder / name).symlink_to(shutil.which(name))
    return str(folder)


def cmake_adding(folder, args):
    """A PATH folder whose cmake configures with `args` added, to stand for a missing library."""
    folder.mkdir()
    real = shutil.which("cmake")
    (folder / "cmake").write_text(
        f'#!/bin/sh\ncase " $* " in *" -S "*) exec {real} "$@" {args} ;; esac\nexec {real} "$@"\n')
    (folder / "cmake").chmod(0o755)
    return f"{folder}:{os.environ['PATH']}"


# (editable, PATH for the build, what is missing, the packages named). Abseil and the headers are
# hidden from CMake: packages are searched under an empty root, the headers in a missing folder.
MISSING = [
    (True, lambda d: link_tools(d, ["g++", "ninja"]), "cmake", "cmake"),
    (False, lambda d: link_tools(d, ["cmake", "ninja"]), "a C++20 compiler", "g++"),
    (False, lambda d: link_tools(d, []), "cmake, a C++20 compiler and Ninja", "cmake g++ ninja-build"),
    (False, lambda d: cmake_adding(d, "-DCMAKE_FIND_ROOT_PATH=/nonexistent "
                                      "-DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY"),
     "Abseil", "libabsl-dev"),
    (False, lambda d: cmake_adding(d, "-DPython3_INCLUDE_DIR=/nonexistent"),
     "the Python headers", "python3-dev"),
]


@pytest.mark.parametrize("editable, path, names, packages", MISSING,
                         ids=["-e without cmake", "no compiler", "nothing", "no Abseil", "no headers"])
def test_a_build_without_a_dependency_ends_in_one_line(venv_python, tmp_path, editable, path,
                                                       names, packages):
    env = clean_env(PATH=path(tmp_path / "bin"), PLOVIK_BUILD_DIR=str(tmp_path / "build"))
    env.pop("CXX", None)
    result = pip_install(venv_python, *(["-e"] if editable else []), str(ROOT), env=env, cwd=tmp_path)
    output = result.stdout + result.stderr
    assert result.returncode != 0
    assert "Traceback" not in output
    # pip frames the backend's output and closes it with "[end of output]".
    last = [line.strip() for line in output.split("[end of output]")[0].splitlines() if line.strip()][-1]
    sudo = "" if os.geteuid() == 0 else "sudo "
    assert last == (f"plovik_client: cannot build without {names}; to install: "
                                   f"{sudo}apt-get install --no-install-recommends {packages}")


# The real installs' build folders, kept between runs: the regular one profile-guided, as users
# get it, the editable one plain.
INSTALL_BUILDS = {"regular": ROOT / "build" / "pip-test", "editable": ROOT / "build" / "pip-test-editable"}

GOOD_BOT = '''\
from plovik_client import Client

client = Client("bot", retention=100)
client.handle_connected()
while (line := client.poll_transmit()) is not None:
    print(line.decode())
client.join("#plovik")
'''
BAD_BOT = GOOD_BOT + 'Client(42)\n'


@pytest.fixture(scope="session")
def installs(tmp_path_factory):
    """A regular and an editable install of this repository, each in its own venv."""
    jobs = os.environ.get("PLOVIK_JOBS") or str(min(4, os.cpu_count() or 2))
    pythons = {}
    for kind, args in (("regular", [str(ROOT)]), ("editable", ["-e", str(ROOT)])):
        folder = tmp_path_factory.mktemp(kind)
        python = make_venv(folder / "env")
        env = clean_env(PLOVIK_BUILD_DIR=str(INSTALL_BUILDS[kind]), PLOVIK_JOBS=jobs)
        result = pip_install(python, *args, env=env, cwd=folder)
        assert result.returncode == 0, result.stdout + result.stderr
        pythons[kind] = python
    return pythons


def in_venv(python, code, cwd):
    return subprocess.run([str(python), "-c", code], env=clean_env(), cwd=cwd, capture_output=True,
                          text=True, timeout=120, check=True).stdout


def test_a_regular_install_holds_the_module_its_stubs_and_the_reference(installs, tmp_path):
    python = installs["regular"]
    where = in_venv(python, "import plovik_client, sysconfig; plovik_client.Client('n'); "
                    "print(plovik_client.__file__); print(sysconfig.get_path('data'))", tmp_path)
    module, data = map(pathlib.Path, where.split())
    site = module.parent
    assert str(site).startswith(str(python.parent.parent))
    assert (site / "plovik_client-stubs" / "__init__.pyi").is_file()
    assert not (site / "py.typed").exists()
    docs = data / "share" / "doc" / "plovik_client"
    for name in doc_files():
        assert (docs / name).read_bytes() == (ROOT / name).read_bytes(), name


def test_the_regular_install_is_profile_guided_where_gcc_builds_it(installs):
    build = INSTALL_BUILDS["regular"]
    compiler = re.search(r"^CMAKE_CXX_COMPILER:\w+=(.*)$", (build / "CMakeCache.txt").read_text(), re.M)
    gcc = "g++" in os.path.realpath(compiler.group(1))
    assert (build / "pgo-stage.txt").read_text().strip() == ("use" if gcc else "none")


def test_the_editable_install_imports_from_the_build_folder(installs, tmp_path):
    where = in_venv(installs["editable"], "import plovik_client; print(plovik_client.__file__)", tmp_path)
    assert pathlib.Path(where.strip()) == INSTALL_BUILDS["editable"].resolve() / "python" / "plovik_client.abi3.so"


def test_mypy_strict_checks_a_bot_the_same_against_either_install(installs, tmp_path):
    if importlib.util.find_spec("mypy") is None:
        pytest.skip(f"mypy is not importable by {sys.executable} (Debian: apt-get install python3-mypy)")
    (tmp_path / "good.py").write_text(GOOD_BOT)
    (tmp_path / "bad.py").write_text(BAD_BOT)
    results = {}
    for kind, python in installs.items():
        for bot in ("good", "bad"):
            run = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--python-executable", str(python),
                                  "--cache-dir", str(tmp_path / f"cache-{kind}"), f"{bot}.py"],
                                 env=clean_env(), cwd=tmp_path, capture_output=True, text=True, timeout=600)
            results[kind, bot] = (run.returncode, run.stdout)
    for kind in installs:
        assert results[kind, "good"][0] == 0, results[kind, "good"]
        assert results[kind, "bad"][0] == 1 and "[arg-type]" in results[kind, "bad"][1], results[kind, "bad"]
    assert results["regular", "bad"] == results["editable", "bad"]
