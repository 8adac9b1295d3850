"""Text that a server or another user chose, on its way to the terminal; host names outside ASCII."""

import re
from urllib.parse import urlsplit

import pytest

PROJECT = "7c2b1f00-0000-4000-8000-0000000000e1"
P = f"/api/p/{PROJECT}"
EVIL = "evil\x1b[2J\x1b]0;pwned\x07\x9b.txt"
SHOWN = "evil\\u001B[2J\\u001B]0;pwned\\u0007\\u009B.txt"
# Bytes that a terminal acts on: C0 controls but tab, line feed and carriage return, DEL, and the
# C1 controls in their UTF-8 form.
ACTING = re.compile(rb"[\x00-\x08\x0b\x0c\x0e-\x1f\x7f]|\xc2[\x80-\x9f]")


@pytest.fixture
def run(tovak, server):
    tovak.use_server(server.url)
    return lambda *words, **options: tovak.run(*words, "-p", PROJECT, token="t", **options)


# A name from another user's folder, as a shell glob passes it.
@pytest.mark.parametrize("words, path", [
    (["upload", EVIL], SHOWN),
    (["save", EVIL], SHOWN),
    (["query", "Order", "--where", "@missing/" + EVIL], "missing/" + SHOWN),
])
def test_a_missing_file_is_named_with_its_control_characters_visible(run, tmp_path, words, path):
    result = run(*words, cwd=tmp_path)
    assert (result.code, result.err) == (1, f"There is no file '{path}'.\r\n")


def test_a_failure_writing_a_path_the_server_chose_shows_it_visible(run, server, tmp_path):
    # The second file needs a folder where the first one is a file: the export fails on the
    # file system, at a path that the server named.
    name = "Server/" + EVIL
    server.route("GET", f"{P}/plugin", json={"modelVersion": 3, "files": [
        {"path": name, "content": "x"}, {"path": name + "/Rule.cs", "content": "y"}]})
    result = run("plugin", "export", "plugin", cwd=tmp_path)
    assert result.code == 1
    assert not ACTING.search(result.stderr), result.stderr
    assert SHOWN in result.err
    assert "filesystem error" not in result.err


def test_a_host_name_outside_ascii_keeps_its_letters_for_idna(tovak, server):
    # A Unicode lower case turns "\u0130nfo.invalid" into "info.invalid", another host, which
    # would be sent the request and that host's saved token.
    idna = "\u0130nfo.invalid".encode("idna").decode()
    tovak.save_sign_in("info.invalid-80", "11111111-2222-4333-8444-555555555555",
                       email="me@example.com", token="token-of-info")
    server.route("GET", f"http://{idna}/api/projects", status=401)
    result = tovak.run("projects", "--server", "http://\u0130nfo.invalid/",
                       env={"http_proxy": server.url})
    assert [(urlsplit(r.target).hostname, r.header("Host"), r.header("Authorization"))
            for r in server.requests] == [(idna, idna, None)]
    assert result.err == ("Not signed in to http://\u0130nfo.invalid/. "
                          "Run 'tovak login <email>'.\r\n")
