"""Every failure ends as an exception within a bounded time; nothing hangs,
prints, exits or leaves a segment behind."""

import os
import re
import signal
import subprocess
import sys
import time
import warnings

import pytest

import velk
from velk import _lib
from conftest import HERE, VELKLNX, ipc_exists, private_key


def open_unit(port=1, key=None):
    velk.open(port, key=key)


def test_no_daemon_raises_with_how_to_start_one_and_leaves_no_segment(client):
    key = private_key()

    with pytest.raises(velk.DaemonNotRunning) as e:
        client(open_unit, 1, key, timeout=5)

    assert e.value.status == 20 and e.value.key == key
    assert "velklnx -k %d" % key in str(e.value)
    assert isinstance(e.value, velk.OpenError)
    assert not ipc_exists(key)


# Legend: the unit on port 1, the status its open reports.
@pytest.mark.parametrize("sim,status", [
    ("1=empty", 7),       # nothing answers on the port
    ("1=7,mute", 7),      # a dead microcontroller
    ("1=7,deny", 11),     # the system refuses the port
    ("1=7,fw=0x10", 3),   # a microcontroller version the daemon does not take
    ("1=7,fail=99", 4),   # the logic array rejects every configuration
])
def test_failed_open_raises_open_error_with_status_and_meaning(daemon, client, sim, status):
    daemon(sim)

    with pytest.raises(velk.OpenError) as e:
        client(open_unit)

    assert e.value.status == status and e.value.port == 1
    assert e.value.meaning == velk.status_text(status) and e.value.meaning in str(e.value)


def test_missing_images_raise_open_error_naming_the_version_and_directory(daemon, client, tmp_path):
    daemon("1=8", extra=["--images=%s" % tmp_path])

    with pytest.raises(velk.OpenError) as e:
        client(open_unit)

    assert e.value.status == velk.errors.STATUS_NO_IMAGES == 13
    assert e.value.meaning == (velk.status_text(13) +
                               " (hardware version 8; the daemon looks in %s)" % tmp_path)
    assert e.value.meaning in str(e.value)


def open_with_bad_record():
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with velk.open(1) as scope:
            return scope.status, [w.category for w in caught if issubclass(w.category, UserWarning)], \
                scope.single().a


def test_a_record_that_fails_its_check_opens_with_a_warning(daemon, client):
    daemon("1=7,eeprom=badsum,a=dc/1")

    status, categories, a = client(open_with_bad_record)

    assert status == 6 and categories == [velk.CalibrationWarning]
    assert a == pytest.approx(1.0, abs=0.1)


def capture_without_trigger(on_timeout):
    with velk.open(1) as scope:
        started = time.monotonic()
        try:
            cap = scope.capture(samples=500, trigger="a", level=0.5, timeout=0.3,
                                on_timeout=on_timeout)
        except velk.TriggerTimeout as e:
            return "raised", e, time.monotonic() - started
        return "returned", cap, time.monotonic() - started


@pytest.mark.parametrize("on_timeout", ["raise", "return"])
def test_a_trigger_that_never_comes_ends_at_the_timeout(daemon, client, on_timeout):
    daemon("1=8,a=dc/0.2")  # stays below the level

    how, result, elapsed = client(capture_without_trigger, on_timeout)

    assert 0.3 <= elapsed < 2.0
    if on_timeout == "raise":
        assert how == "raised" and isinstance(result, TimeoutError)
        assert "no trigger within 300 ms" in str(result)
        cap = result.capture
    else:
        assert how == "returned"
        cap = result
    assert not cap.triggered and len(cap.a) == 500
    assert abs(cap.a.mean() - 0.2) < 0.01  # what the memory held


def capture_forever():
    with velk.open(1) as scope:
        scope.capture(samples=500, trigger="a", level=0.5, timeout=None)


@pytest.mark.parametrize("sig", [signal.SIGKILL, signal.SIGTERM])
def test_daemon_ending_during_a_capture_raises_daemon_gone(daemon, client, sig):
    d = daemon("1=8,a=dc/0.2")

    def kill_soon(pid):
        time.sleep(0.3)
        d.kill(sig)

    started = time.monotonic()
    with pytest.raises(velk.DaemonGone) as e:
        client(capture_forever, timeout=10, on_start=kill_soon)

    assert e.value.status in (24, 25)
    assert time.monotonic() - started < 5


def capture_after_daemon_ended(pid_file, key):
    scope = velk.open(1)
    scope.capture(samples=100)
    os.kill(int(open(pid_file).read()), signal.SIGKILL)
    time.sleep(0.2)
    try:
        scope.capture(samples=100)
    except velk.DaemonGone as e:
        first = e
    try:
        scope.single()
    except velk.DaemonGone as e:
        second = e
    started = time.monotonic()
    scope.close()  # does not wait for a daemon that is gone
    closing = time.monotonic() - started
    # A new daemon on the key serves this process again.
    new = subprocess.Popen([VELKLNX, "-k", str(key), "--sim=1=7,a=dc/2", "--clock=instant"])
    try:
        time.sleep(0.5)
        with velk.open(1) as again:
            level = again.single().a
    finally:
        new.terminate()
        new.wait()
    return first.status, second.status, scope.closed, closing, level


def test_daemon_gone_between_captures_raises_and_a_new_daemon_serves_again(daemon, client, tmp_path):
    d = daemon("1=7,a=dc/1")
    pid_file = tmp_path / "pid"
    pid_file.write_text(str(d.proc.pid))

    first, second, closed, closing, level = client(capture_after_daemon_ended, str(pid_file), d.key,
                                                   timeout=15)

    assert first in (24, 25) and second in (24, 25) and closed and closing < 1.5
    assert level == pytest.approx(2.0, abs=0.05)


def call_across_a_restart(call, ready_file, go_file):
    """One reading or capture, then the same after the daemon was restarted
    in between: what the second gives (or raises)."""
    with velk.open(1) as scope:
        take = {"single": lambda: scope.single(range="5V").a,
                "capture": lambda: float(scope.capture(samples=200, range="5V").a.mean())}[call]
        before = take()
        open(ready_file, "w").close()
        deadline = time.monotonic() + 10
        while not os.path.exists(go_file) and time.monotonic() < deadline:
            time.sleep(0.005)
        try:
            after = take()
        except velk.DaemonGone as e:
            return before, e.status, e.meaning
        return before, "no exception", after


@pytest.mark.parametrize("call", ["single", "capture"])
def test_a_restart_between_two_commands_raises_daemon_gone(daemon, client, tmp_path, call):
    d = daemon("1=7,a=dc/1.5")
    ready, go = str(tmp_path / "ready"), str(tmp_path / "go")
    restarted = []

    def restart_when_ready(pid):
        deadline = time.monotonic() + 10
        while not os.path.exists(ready) and time.monotonic() < deadline:
            time.sleep(0.005)
        d.proc.kill()
        d.proc.wait()
        new = subprocess.Popen([VELKLNX, "-k", str(d.key), "--sim=1=7,a=dc/1.5", "--clock=instant"],
                               stdout=subprocess.DEVNULL)
        restarted.append(new)
        time.sleep(0.3)
        open(go, "w").close()

    try:
        before, status, after = client(call_across_a_restart, call, ready, go, timeout=15,
                                       on_start=restart_when_ready)
    finally:
        for new in restarted:
            new.terminate()
            new.wait()
    assert before == pytest.approx(1.5, abs=0.1)
    assert status == 25, after
    assert "restarted" in after


# The library looks at the daemon's life this often; a bounded wait may
# end this much after its limit (and a loaded test host adds a little).
LIVENESS = 0.05
SLACK = 0.5


def wait_on_a_stopped_daemon(daemon_pid, call, stop_first):
    """``call`` on a daemon that lives but stops answering: what it raises
    and how long it took, then what the scope gives once the daemon goes on."""
    with velk.open(1) as scope:
        scope.capture(samples=10)
        calls = {
            "capture": lambda: scope.capture(samples=10, timeout=1.0),
            "trigger": lambda: scope.capture(samples=10, trigger="a", level=4.0, timeout=1.0),
            "single": lambda: scope.single(),
        }
        if call == "single":
            scope.timeout = 1.0
        if stop_first:
            os.kill(daemon_pid, signal.SIGSTOP)
        started = time.monotonic()
        try:
            calls[call]()
            outcome = None
        except velk.VelkError as e:
            outcome = e
        elapsed = time.monotonic() - started
        os.kill(daemon_pid, signal.SIGCONT)
        scope.timeout = None
        after = float(scope.capture(samples=200, channels="a").a.mean())
        return outcome, elapsed, after, scope.single().a


# Legend: the call, whether the daemon is stopped before it (else 0.3 s
# into it, while the capture waits for a trigger that does not come).
@pytest.mark.parametrize("call,stop_first", [
    ("capture", True),
    ("trigger", False),
    ("single", True),
])
def test_a_stopped_daemon_ends_the_wait_at_its_limit_and_serves_again_once_resumed(
        daemon, client, call, stop_first):
    d = daemon("1=7,a=dc/1.5")

    def stop_soon(pid):
        if not stop_first:
            time.sleep(0.3)
            d.proc.send_signal(signal.SIGSTOP)

    try:
        outcome, elapsed, after, single = client(wait_on_a_stopped_daemon, d.proc.pid, call,
                                                 stop_first, timeout=15, on_start=stop_soon)
    finally:
        d.proc.send_signal(signal.SIGCONT)

    assert isinstance(outcome, velk.DaemonTimeout) and isinstance(outcome, TimeoutError), outcome
    assert outcome.status == velk.Status.TIMED_OUT == 27
    assert "did not answer within 1 s" in str(outcome)
    assert 1.0 <= elapsed < 1.0 + LIVENESS + SLACK
    assert after == pytest.approx(1.5, abs=0.05) and single == pytest.approx(1.5, abs=0.05)


def open_on_a_stopped_daemon(daemon_pid):
    os.kill(daemon_pid, signal.SIGSTOP)
    started = time.monotonic()
    try:
        velk.open(1, timeout="500ms")
    except velk.DaemonTimeout as e:
        return str(e), time.monotonic() - started
    finally:
        os.kill(daemon_pid, signal.SIGCONT)


def test_an_open_on_a_stopped_daemon_ends_at_its_timeout(daemon, client):
    d = daemon("1=7")
    try:
        message, elapsed = client(open_on_a_stopped_daemon, d.proc.pid, timeout=10)
    finally:
        d.proc.send_signal(signal.SIGCONT)
    assert "did not answer within 500 ms" in message
    assert 0.5 <= elapsed < 0.5 + LIVENESS + SLACK


HOLDER = """
import sys, velk
scope = velk.open(1)
print("open", flush=True)
sys.stdin.read()
scope.close()
"""


def test_a_daemon_held_by_another_process_raises_daemon_busy_with_its_pid(daemon, client):
    d = daemon("1=7")
    env = dict(os.environ, VELK_KEY=str(d.key), PYTHONPATH=os.path.dirname(HERE))
    holder = subprocess.Popen([sys.executable, "-c", HOLDER], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, env=env, text=True)
    try:
        assert holder.stdout.readline().strip() == "open"
        with pytest.raises(velk.DaemonBusy) as e:
            client(open_unit, timeout=5)
        assert e.value.status == 23 and e.value.pid == holder.pid
        assert "in use by PID %d" % holder.pid in str(e.value)
    finally:
        holder.communicate("", timeout=10)


def misuse(first_key, other_key):
    errors = []
    # A key without a daemon is not kept: the right one works afterwards.
    try:
        velk.open(1, key=private_key())
    except velk.DaemonNotRunning:
        pass
    for call in (lambda: velk.open(0), lambda: velk.open(4), lambda: velk.open("1"),
                 lambda: velk.open(1, key=0), lambda: velk.open(1, key=-5)):
        try:
            call()
        except ValueError as e:
            errors.append(str(e))
    scope = velk.open(1, key=first_key)
    for call in (lambda: velk.open(1), lambda: velk.open(2, key=other_key)):
        try:
            call()
        except ValueError as e:
            errors.append(str(e))
    scope.close()
    try:
        scope.capture()
    except velk.VelkError as e:
        errors.append(str(e))
    return errors


def test_misuse_is_refused_with_a_reason(daemon, client):
    d = daemon("1=7;2=7")

    errors = client(misuse, d.key, d.key + 1)

    assert len(errors) == 8
    assert "port=0" in errors[0] and "port=4" in errors[1] and "key=0" in errors[3]
    assert "already open" in errors[5]
    assert "one daemon per process" in errors[6] and str(d.key) in errors[6]
    assert "closed" in errors[7]


def open_with_bad_environment():
    os.environ["VELK_KEY"] = "not-a-key"
    try:
        velk.open(1)
    except ValueError as e:
        return str(e)


def test_a_bad_velk_key_is_an_exception_not_an_exit(client):
    assert "VELK_KEY must be a decimal number" in client(open_with_bad_environment, timeout=5)


def open_without_library():
    os.environ["VELK_LIBRARY"] = "/nonexistent/libvelkapi.so.0"
    _lib._library = None
    _lib.SONAME = "libvelkapi-absent.so.0"
    try:
        velk.open(1)
    except velk.LibraryNotFound as e:
        return isinstance(e, OSError), str(e)


def test_a_missing_library_names_the_places_looked_at(client):
    is_os_error, text = client(open_without_library, timeout=5)
    assert is_os_error and "/nonexistent/libvelkapi.so.0" in text and "VELK_LIBRARY" in text


OTHER_PROCESS = "import velk; velk.open(1).close(); print('opened')"


def drop_without_close():
    scope = velk.open(1)
    scope.capture(samples=100)
    del scope  # the finalizer closes the unit and lets the daemon go
    env = dict(os.environ, PYTHONPATH=os.path.dirname(HERE))
    other = subprocess.run([sys.executable, "-c", OTHER_PROCESS], capture_output=True, text=True,
                           timeout=20, env=env)
    with velk.open(1) as again:
        again.capture(samples=100)
    return other.stdout.strip(), other.stderr


def test_a_scope_dropped_without_close_is_closed_by_its_finalizer(daemon, client):
    daemon("1=7")
    out, err = client(drop_without_close, timeout=30)
    assert out == "opened", err


def test_status_codes_are_the_headers_and_unknown_ones_are_said_to_be_unknown():
    with open(os.path.join(os.path.dirname(HERE), "..", "api", "include", "velkapi.h")) as f:
        header = f.read()
    body = re.search(r"enum velk_status \{(.*?)\};", header, re.S).group(1)
    named = {m.group(1): int(m.group(2)) for m in re.finditer(r"VELK_STATUS_(\w+) = (\d+)", body)}
    assert named == {s.name: s.value for s in velk.Status}
    assert velk.status_text(27) == velk.status_text(velk.Status.TIMED_OUT) != "unknown status 27"
    for code in (9, 99, -1, 2 ** 31, 2 ** 40, -2 ** 63):
        assert velk.status_text(code) == "unknown status %d" % code
