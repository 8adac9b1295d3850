"""Saved sign-ins, login, logout and the password prompt."""

import json
import os
import signal
import stat

import pytest

from conftest import folder_of

ACCOUNT = "3f2504e0-4f89-11d3-9a0c-0305e82c3301"
OTHER = "9a1b2c3d-0000-4000-8000-00000000abcd"


def accept_login(server, token="T0ken", account=ACCOUNT):
    server.route("POST", "/auth/login", json={"token": token, "accountId": account})


def mode(path):
    return stat.S_IMODE(path.stat().st_mode)


def test_login_stores_the_sign_in_privately_and_records_the_server(tovak, server):
    accept_login(server, account=ACCOUNT.upper())
    result = tovak.run("login", "  ann@example.com ", "--server", server.url,
                       stdin=b" pass word \nsecond line\n")
    assert (result.code, result.stdout) == (0, b"")
    assert result.err == f"Signed in as ann@example.com on {server.url}.\r\n"
    request = server.requests[0]
    assert (request.method, request.target) == ("POST", "/auth/login")
    assert request.header("Content-Type").startswith("application/json")
    assert request.json() == {"email": "ann@example.com", "password": " pass word "}

    accounts = tovak.accounts(folder_of(server.url))
    folder = accounts / ACCOUNT
    assert (folder / "token").read_bytes() == b"T0ken"
    assert (folder / "account").read_bytes() == b"ann@example.com\nann@example.com"
    assert (accounts / "last").read_bytes() == ACCOUNT.encode()
    assert (tovak.data / "tovak.ini").read_bytes() == f"server = {server.url}\n".encode()
    for each in (tovak.data / "Accounts", accounts, folder):
        assert mode(each) == 0o700, each
    for each in (folder / "token", folder / "account", accounts / "last"):
        assert mode(each) == 0o600, each
    assert not list(accounts.rglob("*.tmp"))

    server.route("GET", "/api/projects", json=[])
    assert tovak.run("projects").code == 0
    assert server.requests[-1].header("Authorization") == "Bearer T0ken"


def test_login_keeps_an_existing_account_file(tovak, server):
    accept_login(server)
    folder = tovak.save_sign_in(folder_of(server.url), ACCOUNT, last=False)
    (folder / "account").write_bytes(b"Ann@Example.com\nAnn Example")
    assert tovak.run("login", "ann@example.com", "--server", server.url, stdin=b"pw").code == 0
    assert (folder / "account").read_bytes() == b"Ann@Example.com\nAnn Example"


@pytest.mark.parametrize("stdin, password", [(b"", ""), (b"\n", ""), (b"p\r\n", "p")])
def test_a_redirected_password_is_its_first_line(tovak, server, stdin, password):
    accept_login(server)
    assert tovak.run("login", "a@b.c", "--server", server.url, stdin=stdin).code == 0
    assert server.requests[0].json()["password"] == password


@pytest.mark.parametrize("status", [300, 301, 302, 303, 304, 305, 306, 307, 308])
def test_a_password_never_follows_a_redirect_to_another_server(tovak, server, make_server,
                                                                status):
    other = make_server()
    for method in ("GET", "POST"):
        other.route(method, "/auth/login", json={"token": "T", "accountId": ACCOUNT})
    server.route("POST", "/auth/login", status=status,
                 headers={"Location": other.url + "auth/login"})
    result = tovak.run("login", "a@b.c", "--server", server.url, stdin=b"hunter2\n")
    assert server.requests[0].json()["password"] == "hunter2"
    if status in (301, 302, 303):  # followed as a GET, which carries no body
        assert result.code == 0, result.err
        assert [(r.method, r.body) for r in other.requests] == [("GET", b"")]
    else:
        assert result.err == (f"Cannot reach {server.url}: the server redirected the request to "
                              f"{other.url[:-1]}, another server, which is not sent its body\r\n")
        assert (result.code, other.requests) == (1, [])
        assert not tovak.data.exists()


def test_a_password_follows_redirects_within_its_server(tovak, server, make_server):
    accept_login(server)
    server.route("POST", "/auth/login", status=307, headers={"Location": "/again"})
    server.route("POST", "/again", status=308, headers={"Location": server.url + "final"})
    server.route("POST", "/final", json={"token": "T", "accountId": ACCOUNT})
    result = tovak.run("login", "a@b.c", "--server", server.url, stdin=b"pw\n")
    assert result.code == 0, result.err
    assert [(r.path, r.json()["password"]) for r in server.requests] == [
        ("/auth/login", "pw"), ("/again", "pw"), ("/final", "pw")]
    # Within the server first, then away from it: refused at the step that leaves.
    other = make_server()
    server.route("POST", "/again", status=307, headers={"Location": other.url + "final"})
    server.requests.clear()
    away = tovak.run("login", "a@b.c", "--server", server.url, stdin=b"pw\n")
    assert away.code == 1 and "another server" in away.err
    assert [r.path for r in server.requests] == ["/auth/login", "/again"]
    assert other.requests == []


@pytest.mark.parametrize("status, body, message", [
    (401, b'{"error": "bad"}', "The email or password is wrong."),
    (500, b'{"error": "database down"}', "500 InternalServerError"),
    (429, b"", "429 TooManyRequests"),
])
def test_refused_logins_write_nothing(tovak, server, status, body, message):
    server.route("POST", "/auth/login", status=status, body=body)
    result = tovak.run("login", "a@b.c", "--server", server.url, stdin=b"pw\n")
    assert (result.code, result.err) == (1, message + "\r\n")
    assert not tovak.data.exists()


@pytest.mark.parametrize("body", [b"null", b"[1]", b'{"token": 5}', b"<html>"])
def test_a_login_answer_that_is_no_sign_in_writes_nothing(tovak, server, body):
    server.route("POST", "/auth/login", body=body)
    result = tovak.run("login", "a@b.c", "--server", server.url, stdin=b"pw\n")
    assert result.code == 1
    assert result.err.endswith("\r\n") and len(result.err) > 2
    assert not tovak.data.exists()


def test_a_login_token_with_a_control_character_is_refused(tovak, server):
    accept_login(server, token="abc\ndef")
    result = tovak.run("login", "a@b.c", "--server", server.url, stdin=b"pw\n")
    assert result.code == 1
    assert "control character" in result.err
    assert not tovak.accounts(folder_of(server.url)).exists()


def test_a_saved_token_that_cannot_be_sent_is_replaced_or_deleted(tovak, server):
    directory = folder_of(server.url)
    folder = tovak.save_sign_in(directory, ACCOUNT, email="a@b.c", token="abc\x1b]0;x\x07")
    refused = tovak.run("projects", "--server", server.url)
    assert (refused.code, refused.err) == (1, f"The session token saved in {folder / 'token'} "
                                              "holds a control character, so it cannot be sent.\r\n")
    logout = tovak.run("logout", "--server", server.url)
    assert (logout.code, logout.err) == (0, f"Signed out of {server.url}.\r\n")
    assert server.requests == [] and not (folder / "token").exists()
    assert (folder / "account").exists()

    (folder / "token").write_bytes(b"bad\ntoken")
    accept_login(server, token="fresh")
    login = tovak.run("login", "a@b.c", "--server", server.url, stdin=b"pw\n")
    assert (login.code, login.err) == (0, f"Signed in as a@b.c on {server.url}.\r\n")
    assert server.requests[0].header("Authorization") is None
    assert (folder / "token").read_bytes() == b"fresh" and mode(folder / "token") == 0o600
    assert not list(folder.parent.rglob("*.tmp"))
    server.route("GET", "/api/projects", json=[])
    assert tovak.run("projects", "--server", server.url).code == 0
    assert server.requests[-1].header("Authorization") == "Bearer fresh"


def test_login_without_an_email_asks_for_no_password(tovak, server):
    result = tovak.run("login", "--server", server.url, stdin=b"pw\n")
    assert (result.code, result.err) == (1, "Missing email. Run 'tovak help login'.\r\n")
    assert server.requests == []


def test_login_reads_the_password_before_the_server_is_checked(tovak):
    result = tovak.run("login", "a@b.c", "--server", "ftp://x", stdin=None)
    assert result.err == "'ftp://x' is not an http or https address.\r\n"


@pytest.mark.parametrize("spelling, login", [
    ("{url}", "{url}"),
    ("{bare}", "{url}"),
    ("HTTP://127.0.0.1:{port}", "{url}"),
    ("http://LocalHost:{port}", "http://localhost:{port}/"),
])
def test_login_with_the_server_already_in_tovak_ini(tovak, server, spelling, login):
    accept_login(server)
    values = {"url": server.url, "bare": server.url.rstrip("/"), "port": server.port}
    ini, login = spelling.format(**values), login.format(**values)
    tovak.write_ini(f"server = {ini}\n")
    result = tovak.run("login", "a@b.c", "--server", login, stdin=b"pw\n")
    assert result.err == f"Signed in as a@b.c on {login}.\r\n"
    assert (tovak.data / "tovak.ini").read_text() == f"server = {ini}\n"


def test_login_saves_the_server_without_its_fragment(tovak, server):
    accept_login(server)
    result = tovak.run("login", "a@b.c", "--server", server.url + "#/app", stdin=b"pw\n")
    assert (result.code, result.err) == (0, f"Signed in as a@b.c on {server.url}.\r\n")
    assert [r.target for r in server.requests] == ["/auth/login"]
    assert (tovak.data / "tovak.ini").read_text() == f"server = {server.url}\n"


def test_login_with_another_server_in_tovak_ini_warns(tovak, server):
    accept_login(server)
    tovak.use_server("http://app.invalid/")
    url = server.url.rstrip("/")
    result = tovak.run("login", "a@b.c", "--server", url, stdin=b"pw\n")
    assert result.code == 0
    assert result.err.split("\r\n") == [
        f"Signed in as a@b.c on {server.url}.",
        f"{tovak.data} already names another server; pass --server {url} to use this one.", ""]


def test_login_with_a_bad_tovak_ini_fails_after_signing_in(tovak, server):
    accept_login(server)
    tovak.write_ini("colour = blue\n")
    result = tovak.run("login", "a@b.c", "--server", server.url, stdin=b"pw\n")
    assert result.code == 1
    assert result.err.split("\r\n") == [
        f"Signed in as a@b.c on {server.url}.",
        f"{tovak.data / 'tovak.ini'}: Line 1: unknown option 'colour'.", ""]
    assert (tovak.accounts(folder_of(server.url)) / ACCOUNT / "token").exists()


def test_login_through_a_dev_client_leaves_tovak_ini_alone(tovak, server):
    accept_login(server)
    tovak.write_local_server(server.url, "local-dev")
    assert tovak.run("login", "a@b.c", stdin=b"pw\n").code == 0
    assert (tovak.accounts("local-dev") / ACCOUNT / "token").read_bytes() == b"T0ken"
    assert not (tovak.data / "tovak.ini").exists()


def test_logout_deletes_only_the_token(tovak, server):
    server.route("POST", "/auth/logout", status=500)
    folder = tovak.save_sign_in(folder_of(server.url), ACCOUNT, email="a@b.c", token="tok")
    result = tovak.run("logout", "--server", server.url)
    assert (result.code, result.err) == (0, f"Signed out of {server.url}.\r\n")
    request = server.requests[0]
    assert (request.method, request.target, request.body) == ("POST", "/auth/logout", b"")
    assert request.header("Authorization") == "Bearer tok"
    assert request.header("Content-Type") is None
    assert not (folder / "token").exists()
    assert (folder / "account").exists() and (folder.parent / "last").exists()


def test_logout_without_a_token_sends_nothing(tovak, server):
    tovak.save_sign_in(folder_of(server.url), ACCOUNT, email="a@b.c")
    (tovak.accounts(folder_of(server.url)) / "last").write_text(f"  {ACCOUNT.upper()}\n")
    result = tovak.run("logout", "--server", server.url)
    assert (result.code, result.err) == (0, f"Signed out of {server.url}.\r\n")
    assert server.requests == []


def test_logout_with_tovak_token_deletes_no_file(tovak, server):
    server.route("POST", "/auth/logout")
    folder = tovak.save_sign_in(folder_of(server.url), ACCOUNT, token="saved")
    assert tovak.run("logout", "--server", server.url, token="env").code == 0
    assert server.requests[0].header("Authorization") == "Bearer env"
    assert (folder / "token").exists()


def test_logout_that_cannot_reach_the_server_keeps_the_token(tovak):
    folder = tovak.save_sign_in("127.0.0.1-1", ACCOUNT, token="tok")
    result = tovak.run("logout", "--server", "http://127.0.0.1:1/")
    assert result.code == 1 and result.err.startswith("Cannot reach http://127.0.0.1:1/: ")
    assert (folder / "token").exists()


def test_account_choice(tovak, server):
    server.route("GET", "/api/projects", json=[])
    directory = folder_of(server.url)
    tovak.save_sign_in(directory, ACCOUNT, email="ann@example.com", token="ann")
    tovak.save_sign_in(directory, OTHER, email="ANN@example.COM", token="ann2", last=False)
    not_a_uuid = tovak.accounts(directory) / "backup"
    not_a_uuid.mkdir()
    (not_a_uuid / "account").write_text("ann@example.com")
    (not_a_uuid / "token").write_text("never")
    (tovak.accounts(directory) / "b0b00000-0000-4000-8000-000000000000").mkdir()
    listed_last = [name for name in os.listdir(tovak.accounts(directory))
                   if name in (ACCOUNT, OTHER)][-1]

    assert tovak.run("projects", "--server", server.url).code == 0
    assert tovak.run("projects", "--server", server.url, "--account", " Ann@Example.com ").code == 0
    assert [r.header("Authorization") for r in server.requests] == [
        "Bearer ann", "Bearer " + {ACCOUNT: "ann", OTHER: "ann2"}[listed_last]]

    result = tovak.run("projects", "--server", server.url, "--account", "bob@example.com")
    assert result.err == (f"There is no saved account 'bob@example.com' for {server.url}. "
                          "Sign in with 'tovak login bob@example.com'.\r\n")
    assert len(server.requests) == 2


def test_without_a_sign_in_folder_no_token_and_no_error(tovak, server):
    server.route("GET", "/api/projects", status=401)
    result = tovak.run("projects", "--server", server.url, "--account", "ann@example.com")
    assert result.err == f"Not signed in to {server.url}. Run 'tovak login <email>'.\r\n"
    assert server.requests[0].header("Authorization") is None


def test_a_bad_last_file_gives_no_token(tovak, server):
    server.route("GET", "/api/projects", json=[])
    tovak.save_sign_in(folder_of(server.url), ACCOUNT, token="tok", last=False)
    (tovak.accounts(folder_of(server.url)) / "last").write_text("not-a-uuid")
    assert tovak.run("projects", "--server", server.url).code == 0
    assert server.requests[0].header("Authorization") is None


def typed_login(tovak, server, keys):
    accept_login(server)
    return tovak.run_terminal("login", "a@b.c", "--server", server.url, keys=keys)


def test_the_prompt_hides_the_password_and_edits_it(tovak, server):
    result = typed_login(tovak, server, b"se\x7fx\x7f\x7fp\x1b[A\x1b[3~\t\xc3\xa9 c\r")
    assert result.code == 0, result.err
    assert result.err.startswith("Password: \r\nSigned in as a@b.c")
    assert server.requests[0].json()["password"] == "p\u00e9 c"
    assert b"p" not in result.echo and "\u00e9".encode() not in result.echo
    assert result.echo_restored


def test_ctrl_c_at_the_prompt_restores_the_terminal(tovak, server):
    result = typed_login(tovak, server, b"secr\x03")
    assert result.code == -signal.SIGINT
    assert result.echo_restored
    assert server.requests == []


def test_login_over_a_token_folder_fails_in_the_file_words_and_leaves_nothing(tovak, server):
    accept_login(server)
    folder = tovak.accounts(folder_of(server.url)) / ACCOUNT
    (folder / "token").mkdir(parents=True)
    result = tovak.run("login", "a@b.c", "--server", server.url, stdin=b"pw\n")
    assert (result.code, result.err) == (1, f"Access to the path '{folder / 'token'}' is denied.\r\n")
    # Nothing written: no temporary file beside it, no account file, no "last".
    assert [p.name for p in folder.iterdir()] == ["token"]
    assert [p.name for p in folder.parent.iterdir()] == [ACCOUNT]
    assert list((folder / "token").iterdir()) == []
