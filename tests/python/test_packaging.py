"""The build backend packs a built module into wheels that pip can install.

The compile step is replaced by a small stand-in build folder, so the test checks packing,
metadata and the editable form without building again."""

import base64
import csv
import hashlib
import importlib.util
import io
import pathlib
import tarfile
import tomllib
import zipfile

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILT_FILES = {"plovik_client.abi3.so": b"\x7fELF stand-in", "plovik_client.pyi": b"class Client: ...\n",
               "py.typed": b""}


@pytest.fixture
def built(tmp_path):
    folder = tmp_path / "build" / "python"
    folder.mkdir(parents=True)
    for name, data in BUILT_FILES.items():
        (folder / name).write_bytes(data)
    return folder


@pytest.fixture
def backend(monkeypatch, built):
    spec = importlib.util.spec_from_file_location("plovik_build", ROOT / "build_backend" / "plovik_build.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    monkeypatch.setattr(module, "_build_module", lambda default_dir: built)
    return module


@pytest.fixture(scope="module")
def project():
    with open(ROOT / "pyproject.toml", "rb") as f:
        return tomllib.load(f)["project"]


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


def test_wheel_holds_the_module_its_typing_files_and_metadata_from_pyproject(backend, project, tmp_path):
    name = backend.build_wheel(str(tmp_path))
    assert name.startswith(f"{project['name']}-{project['version']}-cp311-abi3-")
    files = read_wheel(tmp_path / name)
    dist_info = f"{project['name']}-{project['version']}.dist-info"
    assert {f: d for f, d in files.items() if not f.startswith(dist_info)} == BUILT_FILES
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
    assert not any(f.endswith(".so") for f in files)


def test_sdist_holds_what_a_build_needs(backend, project, tmp_path):
    with tarfile.open(tmp_path / backend.build_sdist(str(tmp_path))) as sdist:
        names = set(sdist.getnames())
    base = f"{project['name']}-{project['version']}"
    for needed in ("CMakeLists.txt", "pyproject.toml", "PKG-INFO", "build_backend/plovik_build.py",
                   "src/python/module.cpp"):
        assert f"{base}/{needed}" in names
