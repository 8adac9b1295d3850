"""Choice of the project: --project as an id or a name, else the project opened last."""

import pytest

A = "aaaaaaaa-0000-4000-8000-000000000001"
B = "bbbbbbbb-0000-4000-8000-000000000002"
C = "cccccccc-0000-4000-8000-000000000003"
OPENED = "2026-12-01T10:00:00Z"


def project(id, name, opened=None, **more):
    result = {"id": id, "name": name, "shorthand": name[:2], "members": 1}
    if opened is not None:
        result["lastOpened"] = opened
    result.update(more)
    return result


def routes_of(tovak, server, projects, *options):
    """Runs `routes`; returns the project whose routes were asked for, or the failure text."""
    server.route("GET", "/api/projects", json=projects)
    for each in (A, B, C):
        server.route("GET", f"/api/p/{each}/routes", json=[])
    result = tovak.run("routes", *options, "--server", server.url, token="t")
    if result.code != 0:
        return result.err
    return server.requests[-1].path.split("/")[3]


@pytest.mark.parametrize("value", [A.upper(), "{" + A + "}", "(" + A + ")", A.replace("-", ""),
                                   f"  {A}  ", f"\u00a0{A}\u2003\u3000"])
def test_an_id_needs_no_request(tovak, server, value):
    assert routes_of(tovak, server, [], "-p", value) == A
    assert [r.target for r in server.requests] == [f"/api/p/{A}/routes"]


@pytest.mark.parametrize("projects, options, chosen", [
    ([project(A, "Web Shop"), project(B, "Shop")], ["--project", "shop"], B),
    ([project(A, "Caf\u00e9"), project(B, "Bar")], ["--project", "CAF\u00c9"], A),
    ([project(A, "Alpha"), project(B, "Beta")], ["-p", "Alpha", "--project", "Beta"], B),
    ([project(A, "Alpha"), project(B, "Beta", "2020-01-01T00:00:00Z"),
      project(C, "Gamma", "2026-01-01T00:00:00Z")], [], B),
    ([project(A, "Alpha", None), project(B, "Beta", OPENED)], [], B),
    ([project(A, "Alpha", lastOpened=None), project(B, "Beta", OPENED)], [], B),
    ([project(C, "Never opened")], [], C),
])
def test_chosen_projects(tovak, server, projects, options, chosen):
    assert routes_of(tovak, server, projects, *options) == chosen
    assert server.requests[0].target == "/api/projects"


@pytest.mark.parametrize("projects, options, message", [
    ([project(A, "shop"), project(C, "Web"), project(B, "SHOP")], ["-p", "Shop"],
     f"Several projects are named 'Shop': {A}, {B}. Pass the id."),
    ([project(A, "Web Shop", shorthand="Shop")], ["-p", "Shop"],
     "You are a member of no project named 'Shop'. Run 'tovak projects'."),
    ([project(A, "Shop")], ["-p", " Shop"],
     "You are a member of no project named ' Shop'. Run 'tovak projects'."),
    ([], [], "You are a member of no project."),
    ([project(A, "Alpha"), project(B, "Beta")], [],
     "Pick a project with --project: 'Alpha', 'Beta'."),
    ([{"id": A}, {"id": B, "name": 7}], [], "Pick a project with --project: '', '7'."),
    ([project(A, "Al\x1b[2Jpha"), project(B, "Beta\r\nforged")], [],
     "Pick a project with --project: 'Al\\u001B[2Jpha', 'Beta\\u000D\\u000Aforged'."),
])
def test_project_choice_failures(tovak, server, projects, options, message):
    assert routes_of(tovak, server, projects, *options) == message + "\r\n"
    assert [r.target for r in server.requests] == ["/api/projects"]


def test_the_project_list_fails_with_the_request_road_texts(tovak, server):
    server.route("GET", "/api/projects", status=401)
    result = tovak.run("routes", "-p", "Shop", "--server", server.url, token="t")
    assert result.err == f"The session for {server.url} ended. Run 'tovak login <email>'.\r\n"


@pytest.mark.parametrize("projects", [
    [project("not-a-uuid", "Shop", OPENED)],
    [{"name": "Shop", "lastOpened": OPENED}],
    [project(A, "Shop"), "not a project"],
])
def test_a_project_list_of_an_unexpected_shape_fails_clearly(tovak, server, projects):
    message = routes_of(tovak, server, projects)
    assert message.endswith("\r\n") and "project" in message
    assert [r.target for r in server.requests] == ["/api/projects"]
