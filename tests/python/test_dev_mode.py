"""The binding's tests once more under the interpreter's development mode and its
debug memory allocator, which catch reference and allocation mistakes."""

import os
import pathlib
import subprocess
import sys

import pytest

HERE = pathlib.Path(__file__).resolve().parent


@pytest.mark.skipif(os.environ.get("PLOVIK_DEV_MODE_RUN") == "1", reason="already the development-mode run")
def test_suite_passes_in_dev_mode_with_debug_malloc():
    env = dict(os.environ, PYTHONMALLOC="debug", PLOVIK_DEV_MODE_RUN="1")
    # The binding's own tests; the end-to-end suites below run against live servers and are slow.
    files = sorted(str(p) for p in HERE.glob("test_*.py") if p.name not in ("test_dev_mode.py", "test_host_example.py"))
    result = subprocess.run(
        [sys.executable, "-X", "dev", "-W", "error", "-m", "pytest", "-q", "-p", "no:cacheprovider", *files],
        env=env, capture_output=True, text=True)
    assert result.returncode == 0, result.stdout[-4000:] + result.stderr[-4000:]
