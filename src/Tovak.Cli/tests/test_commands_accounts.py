"""account create, project create and members."""

import pytest

PROJECT = "7c2b1f00-0000-4000-8000-0000000000e1"
P = f"/api/p/{PROJECT}"
ACCOUNT = "0f8fad5b-d9cb-469f-a165-70867728950e"


@pytest.fixture
def run(tovak, server):
    tovak.use_server(server.url)
    return lambda *words, **options: tovak.run(*words, "-p", PROJECT, **options)


def test_account_create_sends_the_email_as_written_and_reports_the_servers_form(run, server):
    server.route("POST", "/api/accounts", json={"id": ACCOUNT.upper(), "email": "ann@example.com"})
    result = run("account", "create", " Ann@Example.com")
    assert (result.code, result.stdout) == (0, f"{ACCOUNT}\r\n".encode())
    assert result.err == "Created ann@example.com.\r\n"
    assert server.requests[-1].body == b'{\r\n  "email": " Ann@Example.com"\r\n}'
    named = run("account", "create", "ben@example.com", "Ben Meier", "ignored")
    assert named.code == 0
    assert server.requests[-1].json() == {"email": "ben@example.com", "name": "Ben Meier"}


def test_account_create_warns_about_the_email_and_still_succeeds(run, server):
    server.route("POST", "/api/accounts", json={"id": ACCOUNT, "email": "a@b", "emailError": "no mail"})
    result = run("account", "create", "a@b")
    assert (result.code, result.out) == (0, f"{ACCOUNT}\r\n")
    assert result.err == "Created a@b.\r\nWarning: no mail\r\n"


@pytest.mark.parametrize("status, answer, message", [
    (409, {"error": "That e-mail is taken."}, "That e-mail is taken."),
    (500, None, "500 InternalServerError"),
    (200, None, None),  # an empty answer: an orderly failure of the implementer's wording
    (200, [1], None),
])
def test_account_create_failures_print_nothing_on_stdout(run, server, status, answer, message):
    if answer is None:
        server.route("POST", "/api/accounts", status=status)
    else:
        server.route("POST", "/api/accounts", status=status, json=answer)
    result = run("account", "create", "a@b")
    assert (result.code, result.stdout) == (1, b"")
    if message:
        assert result.err == message + "\r\n"
    else:
        assert result.err.endswith("\r\n") and "Created" not in result.err


def test_missing_arguments_are_reported_before_any_request(run, server):
    assert run("account", "create").err == "Missing email. Run 'tovak help account'.\r\n"
    assert run("project", "create").err == "Missing project name. Run 'tovak help project'.\r\n"
    assert run("members", "add").err == "Missing email. Run 'tovak help members'.\r\n"
    assert run("members", "remove").err == "Missing email. Run 'tovak help members'.\r\n"
    usage = run("members", "Add", "a@b")
    assert (usage.code, usage.err) == (1, "Use 'tovak members', 'tovak members add <email>' or "
                                          "'tovak members remove <email>'.\r\n")
    assert server.requests == []


@pytest.mark.parametrize("option, members", [
    ([], None),
    (["--members", " ann@x.ch , ,ben@x.ch,"], ["ann@x.ch", "ben@x.ch"]),
    (["--members", " , ,"], []),
])
def test_project_create_members_list(run, server, option, members):
    server.route("POST", "/api/projects", json={"id": PROJECT, "name": "Web Shop"})
    result = run("project", "create", "Web Shop", *option)
    assert result.code == 0, result.err
    assert result.stdout == (f'{{\r\n  "id": "{PROJECT}",\r\n  "name": "Web Shop"\r\n}}\r\n'
                             .encode())
    expected = {"name": "Web Shop"} if members is None else {"name": "Web Shop", "members": members}
    assert server.requests[-1].json() == expected


def test_members_list_add_and_remove(run, server):
    server.route("GET", f"{P}/members", json=[{"id": ACCOUNT, "email": "ann@x.ch"}])
    server.route("POST", f"{P}/members", status=204)
    server.route("DELETE", f"{P}/members/a%2Bb%40x.ch", status=204)
    listed = run("members")
    assert (listed.code, listed.err) == (0, "")
    assert listed.out == f'[\r\n  {{\r\n    "id": "{ACCOUNT}",\r\n    "email": "ann@x.ch"\r\n  }}\r\n]\r\n'
    added = run("members", "add", " Ann@x.ch ")
    assert (added.code, added.stdout, added.err) == (0, b"", "Added  Ann@x.ch .\r\n")
    assert server.requests[-1].body == b'{\r\n  "email": " Ann@x.ch "\r\n}'
    removed = run("members", "remove", "a+b@x.ch")
    assert (removed.code, removed.stdout, removed.err) == (0, b"", "Removed a+b@x.ch.\r\n")
    request = server.requests[-1]
    assert (request.method, request.target, request.body) == ("DELETE", f"{P}/members/a%2Bb%40x.ch",
                                                              b"")


def test_member_change_refused_writes_no_confirmation(run, server):
    server.route("POST", f"{P}/members", status=404, json={"error": "No account a@b."})
    result = run("members", "add", "a@b")
    assert (result.code, result.stdout, result.err) == (1, b"", "No account a@b.\r\n")
