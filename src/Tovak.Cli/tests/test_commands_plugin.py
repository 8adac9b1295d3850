"""plugin export and plugin apply."""

import ctypes
import json
import os
import shutil
import signal
import socket
import stat
import subprocess
import threading
import time

import pytest

PROJECT = "7c2b1f00-0000-4000-8000-0000000000e1"
P = f"/api/p/{PROJECT}"
WARNING = ("Not sent, not part of a plugin: {}. A plugin holds only Model.json, manifest.json and "
           "the folders FieldTypes, Shared, Client, Server, Text, Guides and seed.\r\n")


@pytest.fixture
def run(tovak, server):
    tovak.use_server(server.url)
    return lambda *words, **options: tovak.run(*words, "-p", PROJECT, **options)


def export_answer(server, files, version=7):
    server.route("GET", f"{P}/plugin", json={
        "modelVersion": version, "files": [{"path": p, "content": c} for p, c in files]})


def tree(folder):
    """Every file below the folder with its bytes."""
    found = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, folder)] = f.read()
    return found


def test_export_writes_the_files_and_the_version(run, server, tmp_path):
    export_answer(server, [("Model.json", "{\r\n}"), ("Server/Deep/Rule.cs", "// é\n")])
    result = run("plugin", "export", "plugin", cwd=tmp_path)
    folder = tmp_path / "plugin"
    assert (result.code, result.stdout) == (0, b"")
    assert result.err == f"Exported 2 files at model version 7 to {folder}.\r\n"
    assert tree(folder) == {"Model.json": b"{\r\n}", "Server/Deep/Rule.cs": "// é\n".encode(),
                            ".tovak/version": b"7"}
    (folder / "notes.txt").write_bytes(b"mine")
    export_answer(server, [("Model.json", "{}")], version=8)
    again = run("plugin", "export", str(folder) + "/")
    assert again.code == 0, again.err
    assert tree(folder) == {"Model.json": b"{}", "Server/Deep/Rule.cs": "// é\n".encode(),
                            ".tovak/version": b"8", "notes.txt": b"mine"}


def test_export_refuses_a_folder_with_other_content(run, server, tmp_path):
    (tmp_path / "work").mkdir()
    (tmp_path / "work" / ".hidden").write_bytes(b"x")
    result = run("plugin", "export", "work", cwd=tmp_path)
    assert (result.code, result.err) == (1, f"{tmp_path / 'work'} is not empty and holds no "
                                            "exported plugin.\r\n")
    assert server.requests == []
    assert run("plugin", "export").err == "Missing folder. Run 'tovak help plugin'.\r\n"


@pytest.mark.parametrize("bad", ["{root}/evil", "../evil", "Server/../../evil", "C:/evil",
                                 "Server\\..\\..\\evil", "a\u0000b", "", "Server/.."])
def test_export_refuses_unsafe_paths_and_writes_nothing(run, server, tmp_path, bad):
    export_answer(server, [("Model.json", "{}"), ("Server/ok.cs", "ok"),
                           (bad.replace("{root}", str(tmp_path)), "evil")])
    for folder in ("fresh", "earlier"):
        if folder == "earlier":
            (tmp_path / folder / ".tovak").mkdir(parents=True)
            (tmp_path / folder / ".tovak" / "version").write_bytes(b"3")
        before = tree(tmp_path)
        result = run("plugin", "export", folder, cwd=tmp_path)
        assert (result.code, result.stdout) == (1, b"")
        assert result.err.endswith("\r\n") and len(result.err) > 2
        assert tree(tmp_path) == before, "nothing is written anywhere"
        assert not (tmp_path / "fresh").exists()


def snapshot(root):
    """Every entry below root: a link as its target, a file as its bytes."""
    found = {}
    for base, folders, names in os.walk(root):
        for name in folders + names:
            path = os.path.join(base, name)
            key = os.path.relpath(path, root)
            if os.path.islink(path):
                found[key] = ("link", os.readlink(path))
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    found[key] = f.read()
    return found


@pytest.mark.parametrize("link, points_to", [
    ("Model.json", "outside/secret.cs"),
    ("Model.json", "outside/missing.json"),
    ("Server", "outside"),
    ("Server/Deep", "outside"),
    (".tovak", "outside"),
    (".tovak/version", "outside/version"),
])
def test_export_writes_nothing_through_a_link(run, server, tmp_path, link, points_to):
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "secret.cs").write_bytes(b"secret")
    (outside / "version").write_bytes(b"3")
    folder = tmp_path / "plugin"
    (folder / ".tovak").mkdir(parents=True)
    (folder / ".tovak" / "version").write_bytes(b"3")
    (folder / "Server").mkdir()
    target = folder / link
    if target.is_dir():
        shutil.rmtree(target)
    elif target.exists():
        target.unlink()
    target.symlink_to(tmp_path / points_to)
    export_answer(server, [("Model.json", "{}"), ("Server/Deep/Rule.cs", "rule")])
    before = snapshot(tmp_path)
    result = run("plugin", "export", "plugin", cwd=tmp_path)
    assert (result.code, result.err) == (1, f"{target} is a symbolic link, and the export writes "
                                            "nothing through links; nothing was written.\r\n")
    assert snapshot(tmp_path) == before


def test_export_writes_into_no_pipe(run, server, tmp_path):
    folder = tmp_path / "plugin"
    (folder / ".tovak").mkdir(parents=True)
    (folder / ".tovak" / "version").write_bytes(b"3")
    os.mkfifo(folder / "Model.json")
    export_answer(server, [("Server/Rule.cs", "rule"), ("Model.json", "{}")])
    result = run("plugin", "export", "plugin", cwd=tmp_path, timeout=20)
    assert (result.code, result.err) == (1, f"{folder / 'Model.json'} is not a regular file, and "
                                            "the export writes only regular files; nothing was "
                                            "written.\r\n")
    assert entries(folder) == [".tovak", ".tovak/version", "Model.json"]


def test_the_folder_itself_may_be_a_link(run, server, tmp_path):
    (tmp_path / "real").mkdir()
    (tmp_path / "alias").symlink_to(tmp_path / "real")
    export_answer(server, [("Model.json", "{}")])
    assert run("plugin", "export", "alias", cwd=tmp_path).code == 0
    assert tree(tmp_path / "real") == {"Model.json": b"{}", ".tovak/version": b"7"}
    server.route("POST", f"{P}/plugin", json={"applied": True, "modelVersion": 8})
    assert run("plugin", "apply", "alias", cwd=tmp_path).code == 0
    assert json.loads(server.requests[-1].body)["files"] == [{"path": "Model.json", "content": "{}"}]
    assert (tmp_path / "real" / ".tovak" / "version").read_bytes() == b"8"


def test_a_failed_export_keeps_the_earlier_files_whole(tovak, run, server, tmp_path):
    folder = tmp_path / "plugin"
    (folder / ".tovak").mkdir(parents=True)
    (folder / ".tovak" / "version").write_bytes(b"3")
    (folder / "Server").mkdir()
    (folder / "Server" / "Big.cs").write_bytes(b"earlier")
    (folder / "Model.json").write_bytes(b"old")
    (folder / "Model.json").chmod(0o640)
    # Files may grow to 1 KiB at most; a larger write fails instead of ending the program.
    limited = tmp_path / "limited.sh"
    limited.write_text(f"#!/bin/sh\ntrap '' XFSZ\nulimit -f 2\nexec {tovak.binary} \"$@\"\n")
    limited.chmod(0o755)
    export_answer(server, [("Model.json", "{}"), ("Server/Big.cs", "x" * 4000)], version=8)
    result = run("plugin", "export", "plugin", cwd=tmp_path, binary=limited)
    assert (result.code, result.err) == (1, f"{folder / 'Server' / 'Big.cs'}: File too large\r\n")
    assert tree(folder) == {"Model.json": b"{}", "Server/Big.cs": b"earlier",
                            ".tovak/version": b"3"}
    assert stat.S_IMODE((folder / "Model.json").stat().st_mode) == 0o640


def plugin_folder(root, version=b"5"):
    files = {
        "Model.json": b"{}", "manifest.json": b"{\"name\": \"Shop\"}",
        "Server/Rule.cs": b"class Rule {}", "Server/BIN/x.cs": b"kept", "seed/data.json": b"[]",
        "README.md": b"read me", "docs/a.md": b"a", "docs/b.md": b"b", ".gitignore": b"bin/",
        "server/x.cs": b"lower case", "Server/bin/x.dll": b"\x00", "Server/obj/y.json": b"{}",
        "Server/App.csproj": b"<Project/>", "Plugin.slnx": b"<Solution/>",
        ".tovak/version": version,
    }
    for path, data in files.items():
        (root / path).parent.mkdir(parents=True, exist_ok=True)
        (root / path).write_bytes(data)
    return root


def test_apply_sends_the_plugin_files_and_warns_about_the_rest(run, server, tmp_path):
    folder = plugin_folder(tmp_path / "plugin", version=b" 5\n")
    server.route("POST", f"{P}/plugin", json={"applied": True, "modelVersion": 6})
    result = run("plugin", "apply", "plugin", cwd=tmp_path)
    assert (result.code, result.stdout) == (0, b"")
    assert result.err == (WARNING.format(".gitignore, README.md, docs/, server/") +
                          "Applied; the model is at version 6.\r\n")
    body = json.loads(server.requests[-1].body)
    assert body["modelVersion"] == 5
    assert sorted((f["path"], f["content"]) for f in body["files"]) == [
        ("Model.json", "{}"), ("Server/BIN/x.cs", "kept"), ("Server/Rule.cs", "class Rule {}"),
        ("manifest.json", '{"name": "Shop"}'), ("seed/data.json", "[]")]
    assert (folder / ".tovak" / "version").read_bytes() == b"6"


def test_apply_dry_run_keeps_the_version(run, server, tmp_path):
    folder = tmp_path / "p"
    (folder / ".tovak").mkdir(parents=True)
    (folder / ".tovak" / "version").write_bytes(b"-2")
    (folder / "Model.json").write_bytes(b"\xef\xbb\xbf{\"a\": \"\xff\"}")
    server.route("POST", f"{P}/plugin", json={"applied": True, "modelVersion": 9})
    result = run("plugin", "apply", "p", "--dry-run", cwd=tmp_path)
    assert (result.code, result.err) == (0, "Dry run: the model version matches.\r\n")
    request = server.requests[-1]
    assert request.target == f"{P}/plugin?dryRun=true"
    # A byte that is not UTF-8 travels as U+FFFD, so the body stays valid JSON.
    assert b'"content": "{\\u0022a\\u0022: \\u0022\\uFFFD\\u0022}"' in request.body
    assert json.loads(request.body) == {"modelVersion": -2,
                                        "files": [{"path": "Model.json", "content": '{"a": "\ufffd"}'}]}
    assert (folder / ".tovak" / "version").read_bytes() == b"-2"


def test_apply_refused_by_the_server(run, server, tmp_path):
    folder = plugin_folder(tmp_path / "plugin")
    server.route("POST", f"{P}/plugin", status=409,
                 json={"applied": False, "modelVersion": 8, "error": "The model changed."})
    refused = run("plugin", "apply", "plugin", cwd=tmp_path)
    assert (refused.code, refused.stdout) == (1, b"")
    assert refused.err.endswith("\r\nThe model changed.\r\n")
    server.route("POST", f"{P}/plugin", json={"applied": False})
    assert run("plugin", "apply", "plugin", cwd=tmp_path).err.endswith("seed.\r\n\r\n")
    server.route("POST", f"{P}/plugin", status=400, json={"error": "Compiler errors: x"})
    assert run("plugin", "apply", "plugin", cwd=tmp_path).err.endswith("\r\nCompiler errors: x\r\n")
    assert (folder / ".tovak" / "version").read_bytes() == b"5"


@pytest.mark.parametrize("version", [None, b"", b"five", b"1.0", b"2147483648", "pipe", "file"])
def test_apply_needs_an_exported_folder(run, server, tmp_path, version):
    folder = tmp_path / "p"
    folder.mkdir()
    if version == "file":
        (folder / ".tovak").write_bytes(b"5")
    elif version == "pipe":
        (folder / ".tovak").mkdir()
        os.mkfifo(folder / ".tovak" / "version")
    elif version is not None:
        (folder / ".tovak").mkdir()
        (folder / ".tovak" / "version").write_bytes(version)
    result = run("plugin", "apply", "./p", cwd=tmp_path, timeout=20)
    assert (result.code, result.err) == (1, f"{folder} holds no exported plugin; run 'tovak plugin "
                                            "export ./p' first.\r\n")
    assert server.requests == []


def test_apply_sends_nothing_through_a_link(run, server, tmp_path):
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "secret.cs").write_bytes(b"secret")
    folder = plugin_folder(tmp_path / "plugin")
    links = {"Server/Link.cs": outside / "secret.cs", "Shared": outside,
             "Server/lib": outside, "Guides/gone.md": outside / "missing.md",
             "Server/bin/tool": outside, "notes.md": outside / "secret.cs"}
    for path, points_to in links.items():
        (folder / path).parent.mkdir(parents=True, exist_ok=True)
        (folder / path).symlink_to(points_to)
    server.route("POST", f"{P}/plugin", json={"applied": True, "modelVersion": 6})
    result = run("plugin", "apply", "plugin", cwd=tmp_path)
    assert result.code == 0, result.err
    assert result.err == (
        WARNING.format(".gitignore, README.md, docs/, notes.md, server/") +
        "Not sent, symbolic links: Guides/gone.md, Server/Link.cs, Server/lib/, Shared/. A plugin's "
        "files are sent only from the folder itself, never through a link.\r\n"
        "Applied; the model is at version 6.\r\n")
    body = json.loads(server.requests[-1].body)
    assert sorted(f["path"] for f in body["files"]) == [
        "Model.json", "Server/BIN/x.cs", "Server/Rule.cs", "manifest.json", "seed/data.json"]
    assert b"secret" not in server.requests[-1].body


@pytest.mark.parametrize("link", [".tovak", ".tovak/version"])
def test_apply_reads_no_version_through_a_link(run, server, tmp_path, link):
    elsewhere = plugin_folder(tmp_path / "elsewhere")
    folder = plugin_folder(tmp_path / "plugin")
    shutil.rmtree(folder / ".tovak")
    if link == ".tovak/version":
        (folder / ".tovak").mkdir()
    (folder / link).symlink_to(elsewhere / link)
    result = run("plugin", "apply", "plugin", cwd=tmp_path)
    assert (result.code, result.err) == (1, f"{folder / link} is a symbolic link; the version of a "
                                            "plugin folder is never read or written through one.\r\n")
    assert server.requests == []


LIBC = ctypes.CDLL(None, use_errno=True)
AT_FDCWD = -100
RENAME_EXCHANGE = 2


class Swapper(threading.Thread):
    """A second user who can write into the plugin folder: exchanges each pair of entries (an
    atomic rename exchange) again and again, once `ready()` holds, until stopped, at most 200 000
    times and for 30 s."""

    def __init__(self, pairs, ready=lambda: True):
        super().__init__(daemon=True)
        self.pairs = [(os.fsencode(a), os.fsencode(b)) for a, b in pairs]
        self.ready = ready
        self.stopped = threading.Event()
        self.exchanges = 0

    def run(self):
        deadline = time.monotonic() + 30
        while not self.ready() and not self.stopped.is_set() and time.monotonic() < deadline:
            pass
        while (not self.stopped.is_set() and self.exchanges < 200_000
               and time.monotonic() < deadline):
            for a, b in self.pairs:
                if LIBC.renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE) != 0:
                    raise OSError(ctypes.get_errno(), "renameat2")
                self.exchanges += 1

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *failure):
        self.stopped.set()
        self.join()


def entries(root):
    return sorted(os.path.relpath(os.path.join(base, name), root)
                  for base, folders, names in os.walk(root) for name in folders + names)


@pytest.mark.parametrize("swapped", ["Server", "Server/Deep", ".tovak"])
def test_export_never_writes_through_a_folder_swapped_for_a_link(run, server, tmp_path, swapped):
    outside = tmp_path / "outside"
    outside.mkdir()
    # Enough files that the writes outlast many exchanges; the version is written after them.
    count = 100 if swapped == ".tovak" else 1500
    export_answer(server, [("Model.json", "{}")] +
                  [(f"Server/Deep/F{i}.cs", "x") for i in range(count)])
    for attempt in range(8):
        folder = tmp_path / f"plugin{attempt}"
        (folder / ".tovak").mkdir(parents=True)
        (folder / ".tovak" / "version").write_bytes(b"3")
        (folder / "Server" / "Deep").mkdir(parents=True)
        (folder / "swap").symlink_to(outside)
        # Swapping starts once the first file is written, so after every check of the names.
        with Swapper([(folder / swapped, folder / "swap")],
                     ready=(folder / "Model.json").exists) as swapper:
            result = run("plugin", "export", folder)
        assert swapper.exchanges > 0
        assert result.code == 0 or " is a symbolic link, and the export writes nothing through " \
                                   "links." in result.err, result.err
        assert entries(outside) == [], "nothing is written outside the folder"


@pytest.mark.parametrize("swapped", ["files", "folder", ".tovak"])
def test_apply_never_reads_or_writes_through_an_entry_swapped_for_a_link(run, server, tmp_path,
                                                                         swapped):
    outside = tmp_path / "outside"
    (outside / ".tovak").mkdir(parents=True)
    (outside / ".tovak" / "version").write_bytes(b"5")
    # Outside holds every file that the folder's Server holds, so a read through a link succeeds.
    (outside / "BIN").mkdir()
    for name in [f"F{i}.cs" for i in range(20)] + ["Rule.cs", "BIN/x.cs"]:
        (outside / name).write_bytes(b"secret")
    folder = plugin_folder(tmp_path / "plugin")
    pairs = []
    if swapped == "files":
        for i in range(20):
            (folder / "Server" / f"F{i}.cs").write_bytes(b"mine")
            (folder / "obj" / f"s{i}").parent.mkdir(exist_ok=True)
            (folder / "obj" / f"s{i}").symlink_to(outside / f"F{i}.cs")
            pairs.append((folder / "Server" / f"F{i}.cs", folder / "obj" / f"s{i}"))
    else:
        (folder / "Server" / "F0.cs").write_bytes(b"mine")
        (folder / "obj").mkdir()
        (folder / "obj" / "swap").symlink_to(outside / ".tovak" if swapped == ".tovak" else outside)
        pairs.append((folder / ("Server" if swapped == "folder" else ".tovak"),
                      folder / "obj" / "swap"))
    server.route("POST", f"{P}/plugin", json={"applied": True, "modelVersion": 6})
    with Swapper(pairs) as swapper:
        for _ in range(20):
            run("plugin", "apply", folder, timeout=30)
    assert swapper.exchanges > 0 and server.requests
    for request in server.requests:
        assert b"secret" not in request.body, "nothing is sent from outside the folder"
    assert (outside / ".tovak" / "version").read_bytes() == b"5", "nothing is written outside"


def test_apply_sends_only_regular_files(run, server, tmp_path):
    folder = plugin_folder(tmp_path / "plugin")
    # A pipe would block a read for ever, a device feed it; neither is opened.
    os.mkfifo(folder / "Server" / "pipe.cs")
    os.mkfifo(folder / "Server" / "bin" / "tool")
    os.mkfifo(folder / "notes.pipe")
    special = ["Server/pipe.cs", "Server/sock.cs"]
    if os.geteuid() == 0:
        (folder / "Shared").mkdir()
        os.mknod(folder / "Shared" / "null.cs", stat.S_IFCHR | 0o666, os.makedev(1, 3))
        special.append("Shared/null.cs")
    # A socket's path is limited in length, so it is bound from inside its folder.
    subprocess.run(["/usr/bin/python3", "-c", "import socket; socket.socket(socket.AF_UNIX)"
                    ".bind('sock.cs')"], cwd=folder / "Server", check=True)
    server.route("POST", f"{P}/plugin", json={"applied": True, "modelVersion": 6})
    result = run("plugin", "apply", "plugin", cwd=tmp_path, timeout=20)
    assert result.code == 0, result.err
    assert result.err == (
        WARNING.format(".gitignore, README.md, docs/, notes.pipe, server/") +
        f"Not sent, not regular files: {', '.join(sorted(special))}. A plugin's files are sent "
        "only from regular files, never from pipes, devices or sockets.\r\n"
        "Applied; the model is at version 6.\r\n")
    body = json.loads(server.requests[-1].body)
    assert sorted(f["path"] for f in body["files"]) == [
        "Model.json", "Server/BIN/x.cs", "Server/Rule.cs", "manifest.json", "seed/data.json"]


@pytest.mark.parametrize("signal_number", [signal.SIGKILL, signal.SIGTERM])
def test_a_killed_export_leaves_no_temporary_file(tovak, server, tmp_path, signal_number):
    tovak.use_server(server.url)
    big = "x" * (4 << 20)
    paths = ["Model.json"] + [f"Server/Big{i}.cs" for i in range(6)]
    export_answer(server, [(path, "{}" if path == "Model.json" else big) for path in paths])
    allowed = set(paths) | {"Server"}
    killed = 0
    for attempt, delay in enumerate([0, 0.002, 0.005, 0.01, 0.02]):
        folder = tmp_path / f"plugin{attempt}"
        process = subprocess.Popen(
            [str(tovak.binary), "plugin", "export", str(folder), "-p", PROJECT],
            env=tovak.environment(), cwd=tmp_path, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while not (folder / "Model.json").exists() and process.poll() is None \
                and time.monotonic() < deadline:
            pass
        time.sleep(delay)
        process.send_signal(signal_number)
        killed += process.wait(30) == -signal_number
        found = set(entries(folder))
        assert found <= allowed, f"left behind: {sorted(found - allowed)}"
        for path in found - {"Server"}:
            assert (folder / path).stat().st_size in (2, len(big)), "every file is whole"
    assert killed, "the export was ended by the signal"


EVIL = "evil\x1b[2J\x1b]0;pwned\x07.txt"
SHOWN = "evil\\u001B[2J\\u001B]0;pwned\\u0007.txt"


def test_names_from_the_folder_reach_the_terminal_escaped(run, server, tmp_path):
    folder = plugin_folder(tmp_path / "plugin")
    (folder / EVIL).write_bytes(b"x")
    (folder / "Server" / EVIL).symlink_to(tmp_path)
    (folder / "Shared").mkdir()
    os.mkfifo(folder / "Shared" / EVIL)
    server.route("POST", f"{P}/plugin", json={"applied": True, "modelVersion": 6})
    result = run("plugin", "apply", "plugin", cwd=tmp_path, timeout=20)
    assert result.code == 0, result.err
    assert b"\x1b" not in result.stderr and b"\x07" not in result.stderr
    lines = result.err.split("\r\n")
    assert lines[0].startswith(f"Not sent, not part of a plugin: .gitignore, README.md, docs/, "
                               f"{SHOWN}, server/.")
    assert lines[1].startswith(f"Not sent, symbolic links: Server/{SHOWN}/.")
    assert lines[2].startswith(f"Not sent, not regular files: Shared/{SHOWN}.")


@pytest.mark.parametrize("kind", ["link", "file"])
def test_paths_that_export_names_reach_the_terminal_escaped(run, server, tmp_path, kind):
    folder = plugin_folder(tmp_path / "plugin")
    if kind == "link":
        (folder / "Server" / EVIL).symlink_to(tmp_path)
    else:
        (folder / "Server" / EVIL).write_bytes(b"a file, not a folder")
    export_answer(server, [(f"Server/{EVIL}/x.cs", "x")])
    result = run("plugin", "export", "plugin", cwd=tmp_path)
    assert result.code == 1
    assert b"\x1b" not in result.stderr and b"\x07" not in result.stderr
    assert result.err.startswith(str(folder / "Server" / SHOWN)), result.err
