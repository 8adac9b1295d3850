"""upload and download."""

import json
import os
import subprocess
import sys
import threading

import pytest

from fakeserver import Answer

PROJECT = "7c2b1f00-0000-4000-8000-0000000000e1"
P = f"/api/p/{PROJECT}"
OBJECT = "0f8fad5b-d9cb-469f-a165-70867728950e"
BLOB = "4a7b8c9d-1e2f-4a3b-8c4d-5e6f7a8b9c0d"


@pytest.fixture
def run(tovak, server):
    tovak.use_server(server.url)
    return lambda *words, **options: tovak.run(*words, "-p", PROJECT, **options)


def test_upload_streams_the_file_and_prints_the_blob_as_the_contract_writes_it(run, server, tmp_path):
    folder = tmp_path / "docs"
    folder.mkdir()
    data = bytes(range(256)) * 3
    (folder / "Rechnung März.pdf").write_bytes(data)
    server.route("PUT", f"{P}/blobs", json={"id": BLOB, "size": 768, "mediaType": "application/pdf",
                                            "extra": True, "width": 0})
    result = run("upload", str(folder / "Rechnung März.pdf"))
    assert (result.code, result.stderr) == (0, b"")
    assert result.out == (f'{{\r\n  "id": "{BLOB}",\r\n  "size": 768,\r\n  "width": 0,\r\n'
                          '  "height": 0,\r\n  "mediaType": "application/pdf"\r\n}\r\n')
    request = server.requests[-1]
    assert request.target == f"{P}/blobs?name=Rechnung%20M%C3%A4rz.pdf"
    assert request.body == data
    assert request.header("Content-Type") == "application/octet-stream"
    # The body waits for the server's consent, so that a refusal is never cut off by it.
    assert request.header("Expect") == "100-continue"


@pytest.mark.parametrize("words, message", [
    (["upload"], "Missing file. Run 'tovak help upload'."),
    (["upload", "missing.pdf"], "There is no file 'missing.pdf'."),
    (["upload", "."], "There is no file '.'."),
])
def test_upload_refusals_send_nothing(run, server, words, message):
    result = run(*words)
    assert (result.code, result.stdout, result.err) == (1, b"", message + "\r\n")
    assert server.requests == []


def test_upload_failures(run, server, tmp_path):
    (tmp_path / "a.txt").write_bytes(b"a")
    server.route("PUT", f"{P}/blobs", status=413, json={"error": "Too large."})
    refused = run("upload", "a.txt", cwd=tmp_path)
    assert (refused.code, refused.stdout, refused.err) == (1, b"", "Too large.\r\n")
    # An answer without a description is no success: there is nothing to print or to set.
    server.route("PUT", f"{P}/blobs", status=201)
    empty = run("upload", "a.txt", cwd=tmp_path)
    assert (empty.code, empty.stdout) == (1, b"")
    assert "a.txt" in empty.err and empty.err.endswith("\r\n")


@pytest.mark.parametrize("source", ["pipe", "fifo", "proc", "set from a pipe"])
def test_upload_of_a_file_without_a_known_length_streams_it_chunked(run, server, tmp_path, source):
    data = os.urandom(200_000)  # more than one read-ahead block
    server.route("PUT", f"{P}/blobs", json={"id": BLOB, "size": len(data)})
    server.route("POST", f"{P}/save", json={"saved": True, "dryRun": False})
    words, stdin = ["upload", "/dev/stdin"], data
    if source == "fifo":
        fifo = tmp_path / "fifo"
        os.mkfifo(fifo)
        writer = threading.Thread(target=lambda: fifo.write_bytes(data), daemon=True)
        writer.start()
        words, stdin = ["upload", str(fifo)], b""
    elif source == "proc":
        words, data = ["upload", "/proc/self/cmdline"], None
    elif source == "set from a pipe":
        words = ["set", OBJECT, "Scan=@/dev/stdin"]
    result = run(*words, stdin=stdin)
    assert result.code == 0, result.err
    upload = next(r for r in server.requests if r.method == "PUT")
    assert upload.chunked and upload.header("Content-Length") is None
    if data is None:  # the program's own command line, as the kernel gave it
        assert upload.body.startswith(b"/") and b"\0upload\0/proc/self/cmdline\0" in upload.body
    else:
        assert upload.body == data


def test_an_upload_file_that_shrinks_or_cannot_be_read_is_a_file_failure(run, server, tmp_path):
    # Reading /proc/self/mem at its start fails: the error comes before anything is sent.
    unreadable = run("upload", "/proc/self/mem")
    assert (unreadable.code, unreadable.stdout) == (1, b"")
    assert "'/proc/self/mem'" in unreadable.err and "Cannot reach" not in unreadable.err
    assert server.requests == []
    big = tmp_path / "big.bin"
    with open(big, "wb") as sparse:
        sparse.truncate(256 << 20)
    # Shrunk once the request is under way, far below what the socket buffers can have taken.
    server.route("PUT", f"{P}/blobs", json={"id": BLOB, "size": 1}, store_body=False,
                 before_body=lambda method, target: os.truncate(big, 1 << 20))
    shrunk = run("upload", str(big))
    assert (shrunk.code, shrunk.stdout) == (1, b"")
    assert shrunk.err == (f"The file '{big}' ended early: it is shorter than when its upload "
                          "began.\r\n")


@pytest.mark.parametrize("status, message", [
    (413, "Too large."),
    (401, "Not signed in to {url}. Run 'tovak login <email>'."),
])
@pytest.mark.parametrize("source", ["pipe", "file"])
def test_an_upload_refused_before_its_body_is_read_shows_the_answer_every_time(
        run, server, tmp_path, status, message, source):
    data = os.urandom(8 << 20)  # far more than the socket buffers take
    (tmp_path / "big.bin").write_bytes(data)
    words, stdin = (["/dev/stdin"], data) if source == "pipe" else ([str(tmp_path / "big.bin")], b"")
    server.route("PUT", f"{P}/blobs", status=status, json={"error": "Too large."}, unread=True)
    for attempt in range(10):
        result = run("upload", *words, stdin=stdin)
        expected = message.format(url=server.url) + "\r\n"
        assert (result.code, result.stdout, result.err) == (1, b"", expected), attempt
    assert len(server.requests) == 10


@pytest.mark.parametrize("no_continue", [True, 417], ids=["never 100", "417"])
@pytest.mark.parametrize("source", ["pipe", "file"])
def test_an_upload_to_a_server_that_never_sends_100_continue_goes_out_whole(
        run, server, tmp_path, source, no_continue):
    data = os.urandom(300_000)
    (tmp_path / "a.bin").write_bytes(data)
    words, stdin = (["/dev/stdin"], data) if source == "pipe" else ([str(tmp_path / "a.bin")], b"")
    server.route("PUT", f"{P}/blobs", json={"id": BLOB, "size": len(data)},
                 no_continue=no_continue)
    result = run("upload", *words, stdin=stdin)
    assert (result.code, result.stderr) == (0, b"")
    assert server.requests[-1].body == data
    if no_continue == 417:  # asked once, then sent without asking
        assert [r.header("Expect") for r in server.requests] == ["100-continue", None]


def test_a_file_whose_reported_size_is_not_its_content_goes_chunked(run, server):
    # sysfs reports a page for every attribute whatever it holds, procfs reports 0.
    path = "/sys/class/net/lo/address"
    if not os.path.exists(path):
        pytest.skip("no sysfs")
    with open(path, "rb") as attribute:
        content = attribute.read()
    assert os.stat(path).st_size != len(content)
    server.route("PUT", f"{P}/blobs", json={"id": BLOB, "size": len(content)})
    result = run("upload", path)
    assert (result.code, result.stderr) == (0, b"")
    upload = server.requests[-1]
    assert upload.chunked and upload.header("Content-Length") is None
    assert upload.body == content


def test_a_redirected_upload_is_sent_again_when_it_can_be(run, server, tmp_path):
    moved = f"/moved{P}/blobs?name=stdin"
    server.route("PUT", f"{P}/blobs", status=307, headers={"Location": moved})
    server.route("PUT", f"/moved{P}/blobs", json={"id": BLOB, "size": 3})
    # Refused before its body went out, a stream is sent again from its start...
    server.route("PUT", f"{P}/blobs", status=307, headers={"Location": moved}, unread=True)
    small = run("upload", "/dev/stdin", stdin=b"abc")
    assert (small.code, small.stderr) == (0, b"")
    assert [r.target for r in server.requests] == [f"{P}/blobs?name=stdin", moved]
    assert server.requests[-1].body == b"abc"
    # ...and so is a file, whatever had been read of it.
    (tmp_path / "a.bin").write_bytes(os.urandom(300_000))
    server.route("PUT", f"{P}/blobs", status=307, headers={"Location": moved})
    whole = run("upload", str(tmp_path / "a.bin"))
    assert (whole.code, whole.stderr) == (0, b"")
    assert server.requests[-1].body == (tmp_path / "a.bin").read_bytes()
    # A stream already sent past what is kept of it cannot be sent twice.
    server.requests.clear()
    streamed = run("upload", "/dev/stdin", stdin=os.urandom(300_000))
    assert (streamed.code, streamed.stdout) == (1, b"")
    assert streamed.err == (f"Cannot reach {server.url}: the server redirected the upload after "
                            "part of it was sent, and a stream cannot be sent twice\r\n")
    assert [r.path for r in server.requests] == [f"{P}/blobs"]


@pytest.mark.parametrize("status", [301, 302, 307, 308])
def test_an_upload_is_never_sent_on_to_another_server(run, server, make_server, tmp_path, status):
    other = make_server()
    other.route("PUT", "/blobs", json={"id": BLOB, "size": 3})
    (tmp_path / "a.bin").write_bytes(b"abc")
    server.route("PUT", f"{P}/blobs", status=status, headers={"Location": other.url + "blobs"})
    for words, stdin in ([str(tmp_path / "a.bin")], b""), (["/dev/stdin"], b"abc"):
        result = run("upload", *words, stdin=stdin)
        assert (result.code, result.stdout) == (1, b"")
        assert result.err == (f"Cannot reach {server.url}: the server redirected the request to "
                              f"{other.url[:-1]}, another server, which is not sent its body\r\n")
    assert other.requests == []


def run_measured(tovak, *words, cwd=None):
    """Runs the program alone under a fresh interpreter, so that RUSAGE_CHILDREN is its own peak;
    standard output is counted, not kept. Returns (code, stderr text, stdout bytes, peak KiB)."""
    probe = ("import json, resource, subprocess, sys\n"
             "args, env, cwd = json.loads(sys.argv[1])\n"
             "child = subprocess.Popen(args, env=env, cwd=cwd, stdin=subprocess.DEVNULL,\n"
             "                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)\n"
             "count = 0\n"
             "while block := child.stdout.read(1 << 20):\n"
             "    count += len(block)\n"
             "err = child.stderr.read().decode()\n"
             "print(json.dumps([child.wait(), err, count,\n"
             "                  resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss]))\n")
    args = [str(tovak.binary), *words]
    measured = subprocess.run([sys.executable, "-c", probe,
                               json.dumps([args, tovak.environment(), str(cwd or tovak.root)])],
                              capture_output=True, timeout=300, check=True)
    return json.loads(measured.stdout)


def test_upload_of_a_large_file_keeps_memory_small(tovak, server, tmp_path):
    size = 256 << 20
    big = tmp_path / "big.bin"
    with open(big, "wb") as sparse:
        sparse.truncate(size)
    server.route("PUT", f"{P}/blobs", store_body=False, json={"id": BLOB, "size": size})
    tovak.use_server(server.url)
    code, err, _, peak_kib = run_measured(tovak, "upload", str(big), "-p", PROJECT)
    assert (code, err) == (0, "")
    assert server.requests[-1].body_length == size
    assert peak_kib < 64 * 1024, f"peak memory {peak_kib} KiB"


@pytest.mark.parametrize("output", [[], ["-o", "big.bin"]], ids=["stdout", "-o"])
def test_a_large_download_is_streamed(tovak, server, tmp_path, output):
    # The file written by -o is kept to 256 MiB, four times the memory bound, to spare the disk.
    size = 1 << 28 if output else 1 << 30
    block = bytes(1 << 20)
    server.route("GET", f"{P}/objects/{OBJECT}/F",
                 handler=lambda request: Answer(chunks=(block for _ in range(size >> 20)),
                                                length=size))
    tovak.use_server(server.url)
    folder = tmp_path / "out"
    folder.mkdir()
    code, err, printed, peak_kib = run_measured(tovak, "download", OBJECT, "--field", "F",
                                                "-p", PROJECT, *output, cwd=folder)
    assert code == 0, err
    if output:
        assert (err, printed) == (f"Wrote {size} bytes to big.bin.\r\n", 0)
        assert [(p.name, p.stat().st_size) for p in folder.iterdir()] == [("big.bin", size)]
        (folder / "big.bin").unlink()
    else:
        assert (err, printed) == ("", size)
    assert peak_kib < 64 * 1024, f"peak memory {peak_kib} KiB"


def test_answers_held_in_memory_stop_at_1_gib(tovak, server):
    # Announced larger than the limit: refused at its first bytes, not after a GiB.
    server.route("GET", "/api/projects",
                 handler=lambda request: Answer(chunks=[b"[1]"], length=(1 << 30) + 1))
    result = tovak.run("projects", "--server", server.url)
    assert (result.code, result.stdout) == (1, b"")
    assert result.err == ("The server's answer is larger than 1 GiB, more than tovak holds in "
                          "memory.\r\n")


def test_download_writes_the_bytes_unchanged_to_stdout(run, server):
    payload = b"\x00\xff\r\n\x89PNG\r\n\x1a\n" + bytes(range(256))
    server.route("GET", f"{P}/objects/{OBJECT}/Scan%2F1%3Fx", body=payload,
                 headers={"Content-Type": "image/png"})
    result = run("download", OBJECT.upper(), "--field", "Scan/1?x")
    assert (result.code, result.stdout, result.stderr) == (0, payload, b"")


def test_download_to_a_file_replaces_it_and_confirms_on_stderr(run, server, tmp_path):
    target = tmp_path / "out.bin"
    target.write_bytes(b"old content that is longer")
    server.route("GET", f"{P}/objects/{OBJECT}/Attachment", body=b"\x01\x02\x03")
    result = run("download", OBJECT, "--field", "Attachment", "-o", "out.bin", cwd=tmp_path)
    assert (result.code, result.stdout, result.err) == (0, b"", "Wrote 3 bytes to out.bin.\r\n")
    assert target.read_bytes() == b"\x01\x02\x03"
    server.route("GET", f"{P}/objects/{OBJECT}/Attachment", status=204)
    empty = run("download", OBJECT, "--field", "Attachment", "--output", str(target))
    assert (empty.code, empty.err) == (0, f"Wrote 0 bytes to {target}.\r\n")
    assert target.read_bytes() == b""
    # The replacement keeps the file's mode, and a link keeps leading to the file it replaces.
    target.chmod(0o640)
    (tmp_path / "link.bin").symlink_to(target)
    linked = run("download", OBJECT, "--field", "Attachment", "-o", "link.bin", cwd=tmp_path)
    assert (linked.code, linked.err) == (0, "Wrote 0 bytes to link.bin.\r\n")
    assert (tmp_path / "link.bin").is_symlink() and (target.stat().st_mode & 0o777) == 0o640
    # A device has no content to keep: it is written directly, never replaced.
    null = run("download", OBJECT, "--field", "Attachment", "-o", "/dev/null")
    assert (null.code, null.err) == (0, "Wrote 0 bytes to /dev/null.\r\n")
    assert os.path.exists("/dev/null") and not os.path.isfile("/dev/null")
    assert sorted(p.name for p in tmp_path.iterdir() if p.name.startswith(".")) == []


@pytest.mark.parametrize("status, body, message", [
    (404, b"Not here", "404 NotFound"),
    (404, b'{"error": "No such field."}', "No such field."),
    (401, b'{"error": 5}', "401 Unauthorized"),
    (418, b"", "418 418"),
])
def test_failed_download_writes_nothing(run, server, tmp_path, status, body, message):
    target = tmp_path / "keep.bin"
    target.write_bytes(b"keep")
    server.route("GET", f"{P}/objects/{OBJECT}/F", status=status, body=body)
    for output in ([], ["-o", str(target)]):
        result = run("download", OBJECT, "--field", "F", *output)
        assert (result.code, result.stdout, result.err) == (1, b"", message + "\r\n")
    assert target.read_bytes() == b"keep"


def test_download_argument_failures_come_in_order(run, server):
    assert run("download").err == "Missing object id. Run 'tovak help download'.\r\n"
    assert run("download", "x1", "--field", "F").err == "'x1' is not an object id.\r\n"
    assert run("download", OBJECT).err == ("Name the field: 'tovak download <id> --field "
                                           "<Field>'.\r\n")
    assert server.requests == []


@pytest.mark.parametrize("output", [[], ["-o", "out.bin"]], ids=["stdout", "-o"])
def test_a_download_cut_off_half_way_writes_nothing(run, server, tmp_path, output):
    # Well past the socket and pipe buffers, so that the first half has surely arrived.
    half = os.urandom(1 << 20)
    server.route("GET", f"{P}/objects/{OBJECT}/F",
                 handler=lambda request: Answer(chunks=[half], length=2 * len(half)))
    folder = tmp_path / "out"
    folder.mkdir()
    (folder / "out.bin").write_bytes(b"keep")
    result = run("download", OBJECT, "--field", "F", *output, cwd=folder)
    assert (result.code, result.stdout) == (1, b"")
    assert result.err.startswith(f"Cannot reach {server.url}: ")
    assert [(p.name, p.read_bytes()) for p in folder.iterdir()] == [("out.bin", b"keep")]


def test_a_download_to_dev_stdout_appends_to_the_log_it_is_redirected_to(tovak, server, tmp_path):
    # As `{ tovak download ... -o /dev/stdout; echo after; } >> log.txt`: the log keeps its entry,
    # its earlier lines and what is written after tovak.
    tovak.use_server(server.url)
    folder = tmp_path / "logs"
    folder.mkdir()
    log = folder / "log.txt"
    log.write_bytes(b"before\n")
    inode = log.stat().st_ino
    server.route("GET", f"{P}/objects/{OBJECT}/F", body=b"downloaded\n")
    fd = os.open(log, os.O_WRONLY | os.O_APPEND)
    try:
        for target in ("/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"):
            completed = subprocess.run(
                [str(tovak.binary), "download", OBJECT, "--field", "F", "-p", PROJECT, "-o", target],
                stdin=subprocess.DEVNULL, stdout=fd, stderr=subprocess.PIPE,
                env=tovak.environment(), cwd=folder, timeout=60)
            assert (completed.returncode, completed.stderr.decode()) == (
                0, f"Wrote 11 bytes to {target}.\r\n")
        os.write(fd, b"after\n")
    finally:
        os.close(fd)
    assert log.stat().st_ino == inode
    assert log.read_bytes() == b"before\n" + b"downloaded\n" * 3 + b"after\n"
    assert [p.name for p in folder.iterdir()] == ["log.txt"]
