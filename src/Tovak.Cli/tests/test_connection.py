"""Data folder, server choice, tovak.ini, local-server and the token's source."""

import os
import subprocess

import pytest

from conftest import folder_of

ACCOUNT = "3f2504e0-4f89-11d3-9a0c-0305e82c3301"


def answer_projects(server):
    server.route("GET", "/api/projects", json=[])
    server.route("GET", "/base/api/projects", json=[])


def no_server_text(root):
    return (f"No server is configured in {root}. Sign in with 'tovak login --server <url> "
            "<email>', or pass --server and set TOVAK_TOKEN.\r\n")


def test_without_any_server(tovak):
    result = tovak.run("projects")
    assert (result.code, result.err) == (1, no_server_text(tovak.data))


@pytest.mark.parametrize("ini, error", [
    ("# only comments\n\n   ; and blanks\n", "The server option is missing."),
    ("Server = http://a/\n", "Line 1: unknown option 'Server'."),
    ("# c\n  just words  \n", "Line 2: expected 'key = value', got 'just words'."),
    ("server =\n", "Line 1: server has to be an http or https URL, got ''."),
    ("server = ftp://host/\n", "Line 1: server has to be an http or https URL, got 'ftp://host/'."),
    ("server = http://good/\nserver = relative/path\n",
     "Line 2: server has to be an http or https URL, got 'relative/path'."),
    # The file's text reaches the terminal with its control characters made visible.
    ("server = http://a/\0b\n",
     "Line 1: server has to be an http or https URL, got 'http://a/\\u0000b'."),
    ("\nse\0rver = http://a/\n", "Line 2: unknown option 'se\\u0000rver'."),
    ("\x1b]0;pwned\x07\x1b[2J\x9b\n",
     "Line 1: expected 'key = value', got '\\u001B]0;pwned\\u0007\\u001B[2J\\u009B'."),
])
def test_bad_options_files(tovak, ini, error):
    tovak.write_ini(ini)
    result = tovak.run("projects")
    assert (result.code, result.err) == (1, f"{tovak.data / 'tovak.ini'}: {error}\r\n")


@pytest.mark.parametrize("ini, target", [
    ("server = {url}\n", "/api/projects"),
    ("\ufeff# the app's options\r\nserver = {url}base\r\n", "/base/api/projects"),
    ("server = http://other.invalid/\nserver={url}", "/api/projects"),
    ("  server   =   {upper}  ", "/api/projects"),
    ("server = {url}base#/app\n", "/base/api/projects"),
])
def test_good_options_files(tovak, server, ini, target):
    answer_projects(server)
    tovak.write_ini(ini.format(url=server.url, upper=server.url.upper()))
    result = tovak.run("projects")
    assert result.code == 0, result.err
    assert [r.target for r in server.requests] == [target]


@pytest.mark.parametrize("value", ["ftp://example.com", "example.com", "http//x"])
def test_a_server_option_must_be_http_or_https(tovak, value):
    result = tovak.run("projects", "--server", value)
    assert (result.code, result.err) == (1, f"'{value}' is not an http or https address.\r\n")


def test_a_tovak_ini_folder_counts_as_no_options_file(tovak):
    (tovak.data / "tovak.ini").mkdir(parents=True)
    result = tovak.run("projects")
    assert (result.code, result.err) == (1, no_server_text(tovak.data))


def test_an_empty_server_option_counts_as_none(tovak, server):
    answer_projects(server)
    tovak.use_server(server.url)
    assert tovak.run("projects", "--server", "").code == 0
    assert tovak.run("projects", "--server=").code == 0
    assert len(server.requests) == 2


@pytest.mark.parametrize("address, folder, shown", [
    ("HTTPS://Example.COM", "example.com-443", "https://example.com/"),
    ("http://Example.com:8080/base", "example.com-8080", "http://example.com:8080/base/"),
    ("http://example.com:80", "example.com-80", "http://example.com/"),
    # Only ASCII letters are lowered: a Unicode lower case would make "\u0130nfo" the other host
    # "info", whose saved sign-in would then be sent to this one.
    ("http://B\u00dcCHER.example", "b\u00dccher.example-80", "http://b\u00dccher.example/"),
    ("http://\u0130nfo.invalid", "\u0130nfo.invalid-80", "http://\u0130nfo.invalid/"),
])
def test_sign_in_folder_names(tovak, address, folder, shown):
    # A folder that exists makes --account look for a saved account and name the server.
    tovak.accounts(folder).mkdir(parents=True)
    result = tovak.run("projects", "--server", address, "--account", "nobody@x")
    assert result.err == (f"There is no saved account 'nobody@x' for {shown}. "
                          "Sign in with 'tovak login nobody@x'.\r\n")


def test_the_sign_in_folder_holds_the_saved_token(tovak, server):
    answer_projects(server)
    tovak.save_sign_in(folder_of(server.url), ACCOUNT, token="  saved-token \n")
    url = server.url.replace("127.0.0.1", "LocalHost")
    tovak.save_sign_in("localhost-" + str(server.port), ACCOUNT, token="local-token")
    assert tovak.run("projects", "--server", server.url).code == 0
    assert tovak.run("projects", "--server", url).code == 0
    assert [r.header("Authorization") for r in server.requests] == ["Bearer saved-token",
                                                                    "Bearer local-token"]


@pytest.mark.parametrize("layout", [
    "{url}\n{folder}\n{pid}\n",
    "\r\n  {url}  \r\n\r\n{folder}\r\n\r\n {pid}\r\n\r\n",
    "{url}\n{folder}\n+{pid}",
    "\ufeff{url}\n{folder}\n{pid}\n",
])
def test_a_running_dev_client_comes_before_tovak_ini(tovak, server, layout):
    answer_projects(server)
    tovak.use_server("http://configured.invalid/")
    tovak.data.joinpath("local-server").write_text(
        layout.format(url=server.url, folder="local-dev", pid=os.getpid()))
    tovak.save_sign_in("local-dev", ACCOUNT, token="dev-token")
    result = tovak.run("projects")
    assert result.code == 0, result.err
    assert server.requests[0].header("Authorization") == "Bearer dev-token"


def test_the_dev_client_address_is_used_as_written(tovak, server):
    answer_projects(server)
    tovak.write_local_server(server.url + "base", "local-dev")
    assert tovak.run("projects").code == 0
    # RFC 3986: without a final "/" the last segment is replaced.
    assert [r.target for r in server.requests] == ["/api/projects"]


def finished_process_id():
    process = subprocess.Popen(["true"])
    process.wait()
    return process.pid


@pytest.mark.parametrize("content", [
    "{url}\nlocal-dev\n{pid}\nextra\n",
    "{url}\nlocal-dev\n",
    "relative/address\nlocal-dev\n{pid}\n",
    "{url}\nlocal-dev\nseven\n",
    "{url}\nlocal-dev\n0\n",
    "{url}\nlocal-dev\n{dead}\n",
    "{url}\n..\n{pid}\n",
    "{url}\nlocal/../../x\n{pid}\n",
    "{url}\0x\nlocal-dev\n{pid}\n",
])
def test_a_dev_client_file_of_another_shape_or_dead_is_ignored(tovak, server, content):
    answer_projects(server)
    tovak.use_server(server.url + "base")
    tovak.data.joinpath("local-server").write_text(
        content.format(url=server.url, pid=os.getpid(), dead=finished_process_id()))
    result = tovak.run("projects")
    assert result.code == 0, result.err
    assert [r.target for r in server.requests] == ["/base/api/projects"]


def test_a_zombie_dev_client_is_not_running(tovak, server):
    answer_projects(server)
    tovak.use_server(server.url + "base")
    zombie = subprocess.Popen(["true"])
    try:
        for _ in range(200):
            with open(f"/proc/{zombie.pid}/stat") as stat:
                if stat.read().rsplit(")", 1)[1].split()[0] == "Z":
                    break
        tovak.write_local_server(server.url, "local-dev", zombie.pid)
        assert tovak.run("projects").code == 0
    finally:
        zombie.wait()
    assert [r.target for r in server.requests] == ["/base/api/projects"]


def test_a_server_option_comes_before_the_dev_client(tovak, server):
    answer_projects(server)
    tovak.write_local_server("http://dev.invalid/", "local-dev")
    assert tovak.run("projects", "--server", server.url + "base").code == 0
    assert [r.target for r in server.requests] == ["/base/api/projects"]


def test_a_checkout_build_uses_the_development_data_folder(tovak, server, tmp_path):
    answer_projects(server)
    checkout = tmp_path / "checkout"
    (checkout / ".git").mkdir(parents=True)
    dev = checkout / ".devdata" / "client"
    dev.mkdir(parents=True)
    (dev / "tovak.ini").write_text(f"server = {server.url}base\n")
    binary = tovak.copy_binary(checkout / "build" / "bin")
    result = tovak.run("projects", binary=binary, cwd=tmp_path)
    assert result.code == 0, result.err
    assert [r.target for r in server.requests] == ["/base/api/projects"]


def test_the_nearest_git_folder_decides_even_without_dev_data(tovak, tmp_path):
    outer = tmp_path / "outer"
    (outer / ".git").mkdir(parents=True)
    (outer / ".devdata" / "client").mkdir(parents=True)
    inner = outer / "inner"
    inner.mkdir()
    (inner / ".git").write_text("gitdir: elsewhere\n")
    binary = tovak.copy_binary(inner / "bin")
    assert tovak.run("projects", binary=binary).err == no_server_text(tovak.data)


def test_a_relative_xdg_data_home_falls_back_to_home(tovak):
    result = tovak.run("projects", env={"XDG_DATA_HOME": "relative/data"})
    assert result.err == no_server_text(tovak.home / ".local" / "share" / "Tovak")


def test_tovak_token_replaces_saved_sign_ins(tovak, server):
    answer_projects(server)
    tovak.save_sign_in(folder_of(server.url), ACCOUNT, email="a@b.c", token="saved")
    assert tovak.run("projects", "--server", server.url, token="").code == 0
    result = tovak.run("projects", "--server", server.url, "--account", "nobody@x", token=" env ")
    assert result.code == 0, result.err
    assert [r.header("Authorization") for r in server.requests] == ["Bearer saved",
                                                                    "Bearer  env "]


def test_a_token_with_a_control_character_is_never_sent(tovak, server):
    answer_projects(server)
    result = tovak.run("projects", "--server", server.url, token="abc\x01def")
    assert result.code == 1
    assert result.err == ("The session token in TOVAK_TOKEN holds a control character, so it "
                          "cannot be sent.\r\n")
    folder = tovak.save_sign_in(folder_of(server.url), ACCOUNT, token="abc\r\nX-Evil: 1")
    result = tovak.run("projects", "--server", server.url)
    assert result.err == (f"The session token saved in {folder / 'token'} holds a control "
                          "character, so it cannot be sent.\r\n")
    assert server.requests == []
