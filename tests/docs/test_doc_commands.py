"""scripts/doc-commands, the runner of the docs' commands, on small docs of
its own: a run fails when a command fails, waits for a daemon started in the
background, keeps that daemon and its segment to itself, and with --clean
sees only the packages its apt-get lines name.

VELK_BUILD_DIR names the build tree whose velklnx and velkcap the runs use.
"""

import os
import subprocess

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RUNNER = os.path.join(ROOT, "scripts", "doc-commands")
BUILD = os.environ.get("VELK_BUILD_DIR", os.path.join(ROOT, "build"))
MARK_KEY = 1234567  # a key no other test uses, to find this file's daemons by


def run_doc(tmp_path, body, *options):
    doc = tmp_path / "doc.md"
    doc.write_text("Some text.\n\n```sh test:case\n" + body + "```\n")
    p = subprocess.run(["/usr/bin/python3", RUNNER, "--docs", str(doc), "run", *options, "case"],
                       capture_output=True, text=True, timeout=240)
    if p.returncode == 77:
        pytest.skip(p.stdout.strip())
    return p


@pytest.mark.parametrize("legend, body, ok", [
    ("every command succeeds", "true\necho done\n", True),
    ("a failing command fails the run", "false\ntrue\n", False),
    ("so does the first half of a && b, which bash -e lets by", "false && true\ntrue\n", False),
    ("a daemon started in the background serves the very next line",
     "velklnx --sim=1=7 --clock=instant &\nvelkcap info\n", True),
    ("a daemon that cannot start fails the run at once",
     "velklnx --no-such-option &\ntrue\n", False),
    ("a daemon in the foreground is stopped once it serves, and the next line runs",
     "velklnx --sim=1=7 --clock=instant   # serves until stopped\n! velkcap info\n", True),
    ("a daemon in the foreground that cannot start fails the run",
     "velklnx --no-such-option\ntrue\n", False),
    ("velkcap live in the foreground is stopped once it serves its page",
     "velklnx --sim=1=7 --clock=instant &\nvelkcap live --listen 127.0.0.1:0   # Ctrl-C ends\ntrue\n", True),
    ("... and fails the run when it serves none",
     "velkcap live --listen 127.0.0.1:0\ntrue\n", False),
    ("a transcript: each command prints what the text shows after it, whatever its exit",
     "$ echo one; echo two\none\ntwo\n$ sh -c 'echo three; exit 5'\nthree\n", True),
    ("... and fails the run when it prints something else",
     "$ echo one\nuno\n", False),
    ("a command that ends as its comment says where something is missing",
     "sh -c 'echo no unit here; exit 3'   # without a unit: exit 3, \"no unit\"\n", True),
    ("... and one that succeeds all the same",
     "true   # without a unit: exit 3, \"no unit\"\n", True),
    ("... but not with another code",
     "sh -c 'echo no unit here; exit 4'   # without a unit: exit 3, \"no unit\"\n", False),
    ("... nor without its text",
     "sh -c 'echo nothing; exit 3'   # without a unit: exit 3, \"no unit\"\n", False),
])
def test_a_run_passes_exactly_when_every_command_does(tmp_path, legend, body, ok):
    p = run_doc(tmp_path, body, "--bin", BUILD)
    assert (p.returncode == 0) == ok, legend + "\n" + p.stdout + p.stderr


def test_a_daemon_of_the_run_ends_with_it_and_its_segment_is_its_own(tmp_path):
    p = run_doc(tmp_path, "velklnx -k %d --sim=1=7 --clock=instant &\n"
                "grep -q '^ *%d ' /proc/sysvipc/shm\n" % (MARK_KEY, MARK_KEY), "--bin", BUILD)
    assert p.returncode == 0, p.stdout + p.stderr
    with open("/proc/sysvipc/shm") as f:
        assert not any(line.split()[0] == str(MARK_KEY) for line in f), "the segment leaked out"
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                cmdline = f.read().split(b"\0")
        except OSError:
            continue
        assert str(MARK_KEY).encode() not in cmdline, "a daemon of the run outlived it"


def test_a_manual_pages_blocks_run_as_the_reader_sees_them(tmp_path):
    # Plain lines of .nf blocks, groff's escapes, a continued line and a
    # file written for the commands.
    page = tmp_path / "page.1"
    page.write_text(".SH EXAMPLES\n"
                    ".\\\" file:hello.sh\n.nf\n.RS 4\necho \\-n hel; echo lo\n.RE\n.fi\n"
                    "Text between.\n"
                    ".\\\" test:case\n.nf\n.RS 4\ntest \"$(sh hello.sh)\" = hello \\e\n"
                    "    && test \\-f hello.sh\n.RE\n.fi\n.PP\n.nf\nfalse\n.fi\n")
    p = subprocess.run(["/usr/bin/python3", RUNNER, "--docs", str(page), "run", "--bin", BUILD, "case"],
                       capture_output=True, text=True, timeout=240)
    if p.returncode == 77:
        pytest.skip(p.stdout.strip())
    assert p.returncode == 0, p.stdout + p.stderr
    assert "$ test \"$(sh hello.sh)\" = hello" in p.stdout and "false" not in p.stdout, p.stdout


def needs_root():
    if os.geteuid() != 0:
        pytest.skip("--clean mounts an overlay on /usr: root only")


def test_clean_view_holds_only_the_named_packages_and_a_home_of_its_own(tmp_path):
    needs_root()
    p = run_doc(tmp_path, "sudo apt-get install cmake\n"
                "command -v cmake\n"
                "test ! -e /usr/include/gtest/gtest.h\n"
                "! command -v clang++\n"
                "test -z \"$(ls -A /usr/local)\"\n"
                "test \"$HOME\" != /root && test -z \"$(ls -A \"$HOME\")\"\n"
                "test -f CMakeLists.txt\n", "--clean")
    assert p.returncode == 0, p.stdout + p.stderr


def test_clean_view_fails_a_build_whose_list_leaves_out_a_package_it_needs(tmp_path):
    # What the README's list once said: the live screen's Boost was missing.
    # Without Boost velkcap builds without its live screen now, but the
    # client layer's JSON library is missing from that list too.
    needs_root()
    p = run_doc(tmp_path, "sudo apt-get install cmake g++ pkg-config libzip-dev\n"
                "cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVELK_TESTS=OFF\n", "--clean")
    assert p.returncode != 0
    assert "nlohmann_json" in p.stdout + p.stderr
