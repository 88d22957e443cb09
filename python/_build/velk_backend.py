"""A build backend for this pure-Python package that needs nothing beyond
the standard library: it zips velk/ into a wheel (and the tree into an
sdist), so that pip builds it without fetching a build tool."""

import base64
import hashlib
import io
import os
import re
import runpy
import tarfile
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PACKAGE = "velk"
RELEASE = "_release.py"  # the version, written into wheels and sdists


def _version():
    """The project's version: from the _release.py an sdist carries, else
    from the project's CMakeLists.txt around this source tree."""
    release = os.path.join(ROOT, PACKAGE, RELEASE)
    if os.path.exists(release):
        found = {}
        with open(release, encoding="utf-8") as f:
            exec(f.read(), found)
        return found["VERSION"]
    version_module = runpy.run_path(os.path.join(ROOT, PACKAGE, "_version.py"))
    found = version_module["from_project"](os.path.dirname(ROOT))
    if not found:
        raise RuntimeError("no version: neither %s nor ../CMakeLists.txt states it" % release)
    return found


def _release_file(p):
    return '# The version of velk this package was built from.\nVERSION = "%s"\n' % p["version"]


def _project():
    with open(os.path.join(ROOT, "pyproject.toml"), encoding="utf-8") as f:
        text = f.read()
    try:
        import tomllib
        p = tomllib.loads(text)["project"]
    except ImportError:  # before Python 3.11: the few fields used here
        def field(name):
            m = re.search(r'^%s\s*=\s*"([^"]*)"' % re.escape(name), text, re.M)
            return m.group(1) if m else ""
        deps = re.search(r"^dependencies\s*=\s*\[([^\]]*)\]", text, re.M)
        p = {"name": field("name"), "description": field("description"),
             "requires-python": field("requires-python"),
             "dependencies": re.findall(r'"([^"]+)"', deps.group(1)) if deps else []}
    p["version"] = _version()
    return p


def _metadata(p):
    lines = ["Metadata-Version: 2.1", "Name: " + p["name"], "Version: " + p["version"],
             "Summary: " + p.get("description", "")]
    if p.get("requires-python"):
        lines.append("Requires-Python: " + p["requires-python"])
    lines += ["Requires-Dist: " + d for d in p.get("dependencies", [])]
    for extra, deps in p.get("optional-dependencies", {}).items():
        lines.append("Provides-Extra: " + extra)
        lines += ['Requires-Dist: %s ; extra == "%s"' % (d, extra) for d in deps]
    return "\n".join(lines) + "\n"


def _dist_info(p):
    return "%s-%s.dist-info" % (p["name"], p["version"])


def _write_dist_info(directory, p):
    path = os.path.join(directory, _dist_info(p))
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, "METADATA"), "w", encoding="utf-8") as f:
        f.write(_metadata(p))
    return os.path.basename(path)


class _Wheel:
    def __init__(self, path):
        self.zip = zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED)
        self.record = []

    def add(self, name, data):
        if isinstance(data, str):
            data = data.encode("utf-8")
        self.zip.writestr(zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0)), data,
                          zipfile.ZIP_DEFLATED)
        digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        self.record.append("%s,sha256=%s,%d" % (name, digest, len(data)))

    def close(self, dist_info):
        name = dist_info + "/RECORD"
        self.zip.writestr(name, "\n".join(self.record + [name + ",,"]) + "\n")
        self.zip.close()


def _wheel_name(p):
    return "%s-%s-py3-none-any.whl" % (p["name"], p["version"])


def _build(wheel_directory, p, files):
    name = _wheel_name(p)
    wheel = _Wheel(os.path.join(wheel_directory, name))
    for arcname, data in files:
        wheel.add(arcname, data)
    info = _dist_info(p)
    wheel.add(info + "/METADATA", _metadata(p))
    wheel.add(info + "/WHEEL", "Wheel-Version: 1.0\nGenerator: velk_backend\nRoot-Is-Purelib: true\n"
                               "Tag: py3-none-any\n")
    wheel.add(info + "/top_level.txt", PACKAGE + "\n")
    wheel.close(info)
    return name


def get_requires_for_build_wheel(config_settings=None):
    return []


get_requires_for_build_sdist = get_requires_for_build_editable = get_requires_for_build_wheel


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    return _write_dist_info(metadata_directory, _project())


prepare_metadata_for_build_editable = prepare_metadata_for_build_wheel


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    files = []
    source = os.path.join(ROOT, PACKAGE)
    for name in sorted(os.listdir(source)):
        # _paths.py is written by cmake --install only; a wheel finds the
        # library through VELK_LIBRARY or the system's loader.
        if (name.endswith(".py") or name == "py.typed") and name not in ("_paths.py", RELEASE):
            with open(os.path.join(source, name), "rb") as f:
                files.append((PACKAGE + "/" + name, f.read()))
    p = _project()
    files.append((PACKAGE + "/" + RELEASE, _release_file(p)))
    return _build(wheel_directory, p, files)


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    return _build(wheel_directory, _project(), [("velk_editable.pth", ROOT + "\n")])


def build_sdist(sdist_directory, config_settings=None):
    p = _project()
    base = "%s-%s" % (p["name"], p["version"])
    name = base + ".tar.gz"
    with tarfile.open(os.path.join(sdist_directory, name), "w:gz") as tar:
        for top in ("pyproject.toml", "_build", PACKAGE):
            tar.add(os.path.join(ROOT, top), arcname=base + "/" + top,
                    filter=lambda t: None if "__pycache__" in t.name or t.name.endswith("/" + RELEASE)
                    else t)
        for arcname, text in (("PKG-INFO", _metadata(p)),
                              (PACKAGE + "/" + RELEASE, _release_file(p))):
            info = tarfile.TarInfo(base + "/" + arcname)
            data = text.encode()
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))
    return name
