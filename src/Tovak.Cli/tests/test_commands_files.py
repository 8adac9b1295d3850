"""upload and download."""

import json
import subprocess
import sys

import pytest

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
    assert request.header("Expect") is None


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


def test_upload_of_a_large_file_keeps_memory_small(tovak, server, tmp_path):
    size = 256 << 20
    big = tmp_path / "big.bin"
    with open(big, "wb") as sparse:
        sparse.truncate(size)
    server.route("PUT", f"{P}/blobs", store_body=False, json={"id": BLOB, "size": size})
    tovak.use_server(server.url)
    # The child runs alone under a fresh interpreter, so RUSAGE_CHILDREN is its own peak.
    probe = ("import json, resource, subprocess, sys\n"
             "args, env = json.loads(sys.argv[1])\n"
             "done = subprocess.run(args, env=env, capture_output=True, stdin=subprocess.DEVNULL)\n"
             "print(json.dumps([done.returncode, done.stderr.decode(),\n"
             "                  resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss]))\n")
    args = [str(tovak.binary), "upload", str(big), "-p", PROJECT]
    measured = subprocess.run([sys.executable, "-c", probe, json.dumps([args, tovak.environment()])],
                              capture_output=True, timeout=120, check=True)
    code, err, peak_kib = json.loads(measured.stdout)
    assert (code, err) == (0, "")
    assert server.requests[-1].body_length == size
    assert peak_kib < 64 * 1024, f"peak memory {peak_kib} KiB"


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
