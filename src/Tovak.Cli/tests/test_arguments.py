"""Option syntax as the program sees it (the parser's table is in the unit tests)."""

import pytest

PROJECT = "7c2b1f00-0000-4000-8000-0000000000e1"
OBJECT = "0f8fad5b-d9cb-469f-a165-70867728950e"
P = f"/api/p/{PROJECT}"


@pytest.mark.parametrize("words, target", [
    (["history", OBJECT, "--limit", "-5"], f"{P}/history/{OBJECT}?limit=-5"),
    (["history", OBJECT, "--before", "--count"], f"{P}/history/{OBJECT}?before=--count"),
    (["history", OBJECT, "--before=a=b", "--Limit", "5"], f"{P}/history/{OBJECT}?before=a%3Db"),
    (["history", OBJECT, "--limit", "1", "--limit=2"], f"{P}/history/{OBJECT}?limit=2"),
    (["history", OBJECT, "--before="], f"{P}/history/{OBJECT}?before="),
    (["describe", "-o=file.bin"], f"{P}/describe/-o%3Dfile.bin"),
    (["describe", "--"], f"{P}/describe/--"),
    (["describe", "-"], f"{P}/describe/-"),
    (["describe", "-o", "file.bin", "-x"], f"{P}/describe/-x"),
])
def test_options_and_positionals(tovak, server, words, target):
    server.route("GET", target.split("?")[0], json=[])
    result = tovak.run(*words, "-p", PROJECT, "--server", server.url)
    assert result.code == 0, result.err
    assert [r.target for r in server.requests] == [target]


@pytest.mark.parametrize("words, message", [
    (["projects", "--server"], "--server needs a value."),
    (["projects", "-p"], "--project needs a value."),
    (["download", "x", "-o"], "--output needs a value."),
    (["help", "--limit"], "--limit needs a value."),
])
def test_a_value_option_at_the_end_fails_before_anything_else(tovak, words, message):
    result = tovak.run(*words)
    assert (result.code, result.stdout, result.err) == (1, b"", message + "\r\n")


def test_a_project_name_may_hold_an_equals_sign(tovak, server):
    server.route("GET", "/api/projects", json=[{"id": PROJECT, "name": "a=b"}])
    server.route("GET", f"{P}/routes", json=[])
    assert tovak.run("routes", "--project=a=b", "--server", server.url).code == 0
