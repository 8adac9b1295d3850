"""Answers held in memory: what an announced length reserves, and what running out of memory
says. The program runs under a limit of its address space, so that an allocation it should not
make fails at once instead of being granted by the kernel and never touched."""

import resource
import subprocess

import pytest

from fakeserver import Answer

LIMIT = 512 << 20
NEEDS_MEMORY = "The server's answer needs more memory than tovak holds for one answer.\r\n"


def run_limited(tovak, *words):
    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (LIMIT, LIMIT))

    completed = subprocess.run([str(tovak.binary), *words], stdin=subprocess.DEVNULL,
                               capture_output=True, env=tovak.environment(),
                               cwd=str(tovak.root), timeout=120, preexec_fn=limit)
    return completed.returncode, completed.stdout, completed.stderr.decode()


@pytest.fixture(autouse=True)
def unsanitized(tovak):
    # A sanitizer's shadow memory does not fit under the limit.
    if any(marker in tovak.binary.read_bytes() for marker in (b"__asan_init", b"__tsan_init")):
        pytest.skip("the address space of a sanitized build cannot be limited")


def test_an_announced_length_is_not_reserved_whole(tovak, server):
    # The limit leaves tovak room for everything else it does.
    server.route("GET", "/api/projects", json=[{"id": 1}])
    code, out, err = run_limited(tovak, "projects", "--server", server.url)
    assert (code, out, err) == (0, b'[\r\n  {\r\n    "id": 1\r\n  }\r\n]\r\n', "")
    # At the limit of what tovak holds, so it is believed, then a few bytes and the end.
    server.route("GET", "/api/projects",
                 handler=lambda request: Answer(chunks=[b"[1]"], length=1 << 30))
    code, out, err = run_limited(tovak, "projects", "--server", server.url)
    assert (code, out) == (1, b"")
    assert err.startswith(f"Cannot reach {server.url}: "), err
    assert "unexpectedly" not in err


def test_an_answer_that_memory_cannot_hold_is_named(tovak, server):
    # 64 MiB of one-digit numbers: a tree of them passes the address space left.
    count = 32 << 20
    server.route("GET", "/api/projects", body=b"[" + b"1," * (count - 1) + b"1]",
                 headers={"Content-Type": "application/json"})
    code, out, err = run_limited(tovak, "projects", "--server", server.url)
    assert (code, out, err) == (1, b"", NEEDS_MEMORY)
