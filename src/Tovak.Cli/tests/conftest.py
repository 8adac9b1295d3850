"""Fixtures for the acceptance tests of `tovak`.

The binary is TOVAK_BIN (default: build/dev/bin/tovak of this repository). It is copied into a
temporary folder outside the checkout before it runs, because a binary inside a checkout would
pick the checkout's development data folder.

Fixtures
    server        a running FakeServer (see fakeserver.py), closed after the test.
    make_server   a factory for further FakeServers (for redirects between servers).
    tovak         a Tovak runner with its own HOME and XDG_DATA_HOME under the test's tmp_path.

Tovak runner
    tovak.run(*args, stdin=b"", env=None, token=None, binary=None, cwd=None, timeout=60)
        runs the binary with the given words and returns a Result. The environment holds only
        HOME, XDG_DATA_HOME, PATH, LANG and the sanitizer options of this process, plus `env`
        (a dict; a value None removes the variable) and TOVAK_TOKEN when `token` is given.
        stdin is bytes (a pipe, so standard input counts as redirected); stdin=None gives
        /dev/null. `binary` runs another copy of the program (see tovak.copy_binary).
    tovak.run_terminal(*args, keys=b"", ...) runs with standard input on a pseudo-terminal
        (its controlling terminal), waits for "Password: " on standard error, types `keys` and
        returns a TerminalResult: the Result fields plus `echo` (what the terminal showed) and
        `echo_restored` (the terminal's ECHO flag after the run).
    tovak.copy_binary(folder) copies the program into `folder` and returns its path.
    tovak.data    the data folder (XDG_DATA_HOME/Tovak); not created until a helper writes to it.
    tovak.home, tovak.xdg
    tovak.write_ini(text)                 writes data/tovak.ini (str, written as UTF-8).
    tovak.use_server(url)                 writes "server = <url>\\n" to tovak.ini.
    tovak.write_local_server(url, directory, pid=None)
                                          writes data/local-server: url, folder name and a process
                                          id (default: this test process, which is running).
    tovak.save_sign_in(directory, account_id, email=None, token=None, last=True)
                                          writes Accounts/<directory>/<account_id>/token and
                                          account (email on two lines), and "last" when asked.
    tovak.accounts(directory)             the path data/Accounts/<directory>.
    folder_of(url)                        the sign-in folder name of a server address
                                          ("127.0.0.1-<port>").

Result
    code (int), stdout (bytes), stderr (bytes); out and err are the same decoded as UTF-8.
"""

import os
import pty
import shutil
import subprocess
import sys
import termios
import threading
import time
import fcntl
from dataclasses import dataclass
from pathlib import Path
from urllib.parse import urlsplit

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

from fakeserver import FakeServer  # noqa: E402

REPO = Path(__file__).resolve().parents[3]
PASSED_THROUGH = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")


@dataclass
class Result:
    code: int
    stdout: bytes
    stderr: bytes

    @property
    def out(self):
        return self.stdout.decode("utf-8")

    @property
    def err(self):
        return self.stderr.decode("utf-8")


@dataclass
class TerminalResult(Result):
    echo: bytes = b""
    echo_restored: bool = False


def folder_of(url):
    parts = urlsplit(url)
    port = parts.port or (443 if parts.scheme == "https" else 80)
    return f"{parts.hostname.lower()}-{port}"


class Tovak:
    def __init__(self, root, binary):
        self.root = root
        self.home = root / "home"
        self.xdg = root / "xdg"
        self.home.mkdir()
        self.xdg.mkdir()
        self.data = self.xdg / "Tovak"
        self.binary = binary

    def copy_binary(self, folder):
        folder = Path(folder)
        folder.mkdir(parents=True, exist_ok=True)
        target = folder / "tovak"
        shutil.copy2(self.binary, target)
        return target

    def environment(self, env=None, token=None):
        result = {
            "HOME": str(self.home),
            "XDG_DATA_HOME": str(self.xdg),
            "PATH": "/usr/bin:/bin",
            "LANG": "C.UTF-8",
        }
        for name in PASSED_THROUGH:
            if name in os.environ:
                result[name] = os.environ[name]
        if token is not None:
            result["TOVAK_TOKEN"] = token
        for name, value in (env or {}).items():
            if value is None:
                result.pop(name, None)
            else:
                result[name] = value
        return result

    def run(self, *args, stdin=b"", env=None, token=None, binary=None, cwd=None, timeout=60):
        completed = subprocess.run(
            [str(binary or self.binary), *map(str, args)],
            input=stdin if stdin is not None else None,
            stdin=subprocess.DEVNULL if stdin is None else None,
            capture_output=True,
            env=self.environment(env, token),
            cwd=str(cwd or self.root),
            timeout=timeout,
        )
        return Result(completed.returncode, completed.stdout, completed.stderr)

    def run_terminal(self, *args, keys=b"", env=None, token=None, timeout=30):
        master, slave = pty.openpty()

        def take_terminal():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        process = subprocess.Popen(
            [str(self.binary), *map(str, args)],
            stdin=slave,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            env=self.environment(env, token),
            cwd=str(self.root),
            preexec_fn=take_terminal,
        )
        streams = {"stdout": bytearray(), "stderr": bytearray(), "echo": bytearray()}
        prompted = threading.Event()

        def pump(name, stream):
            while True:
                data = stream.read1(4096) if hasattr(stream, "read1") else stream.read(4096)
                if not data:
                    break
                streams[name] += data
                if name == "stderr" and b"Password: " in streams["stderr"]:
                    prompted.set()

        pumps = [threading.Thread(target=pump, args=("stdout", process.stdout), daemon=True),
                 threading.Thread(target=pump, args=("stderr", process.stderr), daemon=True)]
        for thread in pumps:
            thread.start()
        prompted.wait(timeout)
        time.sleep(0.05)
        os.write(master, keys)
        try:
            process.wait(timeout)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        for thread in pumps:
            thread.join(5)
        os.set_blocking(master, False)
        try:
            while True:
                data = os.read(master, 4096)
                if not data:
                    break
                streams["echo"] += data
        except (BlockingIOError, OSError):
            pass
        echo_restored = bool(termios.tcgetattr(slave)[3] & termios.ECHO)
        os.close(master)
        os.close(slave)
        return TerminalResult(process.returncode, bytes(streams["stdout"]),
                              bytes(streams["stderr"]), bytes(streams["echo"]), echo_restored)

    def write_ini(self, text):
        self.data.mkdir(parents=True, exist_ok=True)
        (self.data / "tovak.ini").write_bytes(text.encode("utf-8"))

    def use_server(self, url):
        self.write_ini(f"server = {url}\n")

    def write_local_server(self, url, directory, pid=None):
        self.data.mkdir(parents=True, exist_ok=True)
        pid = os.getpid() if pid is None else pid
        (self.data / "local-server").write_bytes(f"{url}\n{directory}\n{pid}\n".encode("utf-8"))

    def accounts(self, directory):
        return self.data / "Accounts" / directory

    def save_sign_in(self, directory, account_id, email=None, token=None, last=True):
        folder = self.accounts(directory) / str(account_id)
        folder.mkdir(parents=True, exist_ok=True)
        if token is not None:
            (folder / "token").write_bytes(token.encode("utf-8"))
        if email is not None:
            (folder / "account").write_bytes(f"{email}\n{email}".encode("utf-8"))
        if last:
            (self.accounts(directory) / "last").write_bytes(str(account_id).encode("utf-8"))
        return folder


@pytest.fixture(scope="session")
def tovak_binary(tmp_path_factory):
    source = Path(os.environ.get("TOVAK_BIN", REPO / "build" / "dev" / "bin" / "tovak"))
    if not source.is_file():
        pytest.fail(f"no tovak binary at {source}; build it or set TOVAK_BIN")
    target = tmp_path_factory.mktemp("bin") / "tovak"
    shutil.copy2(source, target)
    return target


@pytest.fixture
def tovak(tmp_path, tovak_binary):
    return Tovak(tmp_path, tovak_binary)


@pytest.fixture
def make_server():
    servers = []

    def make():
        servers.append(FakeServer())
        return servers[-1]

    yield make
    for each in servers:
        each.close()


@pytest.fixture
def server(make_server):
    return make_server()
