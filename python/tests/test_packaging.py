"""The package installs with pip from the source tree alone, offline."""

import os
import subprocess
import sys

from conftest import ROOT


def test_pip_installs_the_package_offline_into_a_venv(tmp_path):
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True,
                   timeout=120)
    env = dict(os.environ, PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1")
    env.pop("PYTHONPATH", None)
    subprocess.run([str(venv / "bin" / "pip"), "install", "-q", os.path.join(ROOT, "python")],
                   check=True, env=env, timeout=120, capture_output=True)

    out = subprocess.run([str(venv / "bin" / "python"), "-c",
                          "import velk; print(velk.__file__); print(velk._lib.load().path); "
                          "print(velk.__version__)"],
                         check=True, env=env, cwd=str(tmp_path), timeout=60, capture_output=True,
                         text=True).stdout.split()
    assert out[0].startswith(str(venv)) and out[1] == os.environ["VELK_LIBRARY"]
    # The wheel carries the project's version, away from the source tree.
    from velk import _version
    assert out[2] == _version.from_project(ROOT)


def test_the_reference_page_is_what_the_docstrings_say():
    run = subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "python-reference"),
                          "--check"], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
