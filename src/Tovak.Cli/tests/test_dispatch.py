"""Start-up, the help decision and the command table."""

import os
import subprocess

import pytest

PROJECT = "7c2b1f00-0000-4000-8000-0000000000e1"
OBJECT = "0f8fad5b-d9cb-469f-a165-70867728950e"
P = f"/api/p/{PROJECT}"


def main_page(tovak):
    result = tovak.run()
    assert result.code == 0
    return result


def test_no_words_help_and_flag_print_the_main_page_without_a_server(tovak):
    page = main_page(tovak)
    assert page.stdout.startswith(b"tovak: read and change Tovak project data from a shell.\n")
    assert page.stdout.endswith(b"\r\n")
    assert b"\r" not in page.stdout[:-2], "help pages separate lines with LF only"
    assert page.stderr == b""
    for words in (["help"], ["--help"], ["-h"], ["--help=yes"]):
        result = tovak.run(*words)
        assert (result.code, result.stdout, result.stderr) == (0, page.stdout, b""), words


def test_topic_by_help_word_or_by_command_with_help_flag(tovak):
    by_help = tovak.run("help", "query")
    by_flag = tovak.run("query", "--help")
    assert by_help.code == by_flag.code == 0
    assert by_help.stdout == by_flag.stdout
    assert by_help.stdout != main_page(tovak).stdout


def test_help_false_runs_the_command(tovak, server):
    server.route("GET", f"{P}/describe", json={"types": []})
    result = tovak.run("describe", "--help=false", "-p", PROJECT, "--server", server.url)
    assert result.code == 0, result.err
    assert [r.target for r in server.requests] == [f"{P}/describe"]


def test_topic_without_a_page_resolves_the_project_first(tovak, server):
    assert tovak.run("help", "openapi").err.startswith("No server is configured in ")
    server.route("GET", "/api/projects", status=401)
    result = tovak.run("help", "openapi", "--server", server.url)
    assert (result.code, result.err) == (1, f"Not signed in to {server.url}. "
                                            "Run 'tovak login <email>'.\r\n")
    assert [r.target for r in server.requests] == ["/api/projects"]


@pytest.mark.parametrize("words, named", [
    (["Query"], "Query"),
    (["account"], "account"),
    (["account", "delete"], "account"),
    (["project", "remove"], "project"),
    (["frobnicate", "x"], "frobnicate"),
])
def test_unknown_words_send_nothing(tovak, server, words, named):
    result = tovak.run(*words, "--server", server.url)
    assert (result.code, result.stdout) == (1, b"")
    assert result.err == f"Unknown command '{named}'. Run 'tovak help'.\r\n"
    assert server.requests == []


def test_plugin_with_a_wrong_word_resolves_the_project_first(tovak, server):
    server.route("GET", "/api/projects", json=[{"id": PROJECT, "name": "Shop"}])
    result = tovak.run("plugin", "pack", "--server", server.url)
    assert result.err == "Unknown command 'plugin'. Run 'tovak help'.\r\n"
    assert [r.target for r in server.requests] == ["/api/projects"]


def test_history_argument_failures_come_after_the_project_list(tovak, server):
    server.route("GET", "/api/projects", json=[{"id": PROJECT, "name": "Shop"}])
    missing = tovak.run("history", "--server", server.url)
    assert missing.err == "Missing object id. Run 'tovak help history'.\r\n"
    assert [r.target for r in server.requests] == ["/api/projects"]
    bad = tovak.run("history", "42", "--server", server.url)
    assert (bad.code, bad.err) == (1, "'42' is not an object id.\r\n")


def test_history_writes_the_id_in_lower_case_and_keeps_the_pair_order(tovak, server):
    server.route("GET", f"{P}/history/{OBJECT}", json=[])
    result = tovak.run("history", "{" + OBJECT.upper() + "}", "--limit", "5", "--before", "c1",
                       "-p", PROJECT, "--server", server.url)
    assert result.code == 0, result.err
    assert server.requests[0].target == f"{P}/history/{OBJECT}?before=c1&limit=5"


@pytest.mark.parametrize("words, target", [
    (["describe"], f"{P}/describe"),
    (["describe", "Order Line", "ignored"], f"{P}/describe/Order%20Line"),
    (["describe", "a/b?c#d"], f"{P}/describe/a%2Fb%3Fc%23d"),
    (["describe", ".."], f"{P}/describe/%2E%2E"),
    (["describe", "."], f"{P}/describe/%2E"),
    (["routes"], f"{P}/routes"),
    (["guides"], f"{P}/guides"),
    (["commands"], f"{P}/commands"),
    (["commands", OBJECT.upper()], f"{P}/commands?object={OBJECT}"),
    (["history", OBJECT, "--limit", "a b&é"], f"{P}/history/{OBJECT}?limit=a%20b%26%C3%A9"),
])
def test_inline_reading_requests(tovak, server, words, target):
    server.route("GET", target.split("?")[0], json={"ok": True})
    result = tovak.run(*words, "-p", PROJECT, "--server", server.url)
    assert (result.code, result.stderr) == (0, b"")
    assert result.stdout == b'{\r\n  "ok": true\r\n}\r\n'
    assert [(r.method, r.target, r.body) for r in server.requests] == [("GET", target, b"")]


def test_projects_and_openapi_need_no_project(tovak, server):
    server.route("GET", "/api/projects", body=b"")
    server.route("GET", "/openapi/v1.json", body=b'{"openapi": "3.1"}\n\xff')
    projects = tovak.run("projects", "--server", server.url)
    assert (projects.code, projects.stdout) == (0, b"null\r\n")
    openapi = tovak.run("openapi", "--server", server.url)
    assert (openapi.code, openapi.stdout) == (0, '{"openapi": "3.1"}\n\ufffd\r\n'.encode())
    assert [r.target for r in server.requests] == ["/api/projects", "/openapi/v1.json"]


def test_openapi_reports_every_error_status_by_name(tovak, server):
    server.route("GET", "/openapi/v1.json", status=401, json={"error": "no"})
    result = tovak.run("openapi", "--server", server.url, token="t")
    assert (result.code, result.stdout, result.err) == (1, b"", "401 Unauthorized\r\n")


def test_an_unexpected_answer_shape_is_a_clear_failure(tovak, server):
    server.route("GET", "/api/projects", json={"projects": []})
    result = tovak.run("routes", "--server", server.url)
    assert result.code == 1
    assert result.err == "The project list from the server is not a list.\r\n"


def test_a_closed_standard_output_does_not_kill_the_program(tovak):
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        process = subprocess.run([str(tovak.binary), "help"], stdout=write_end,
                                 stderr=subprocess.PIPE, env=tovak.environment(), timeout=30)
    finally:
        os.close(write_end)
    assert process.returncode >= 0, "ended by a signal"
    assert (process.returncode, process.stderr) == (1, b"")


@pytest.mark.parametrize("words", [["help"], ["projects"], ["openapi"], ["query", "Order"]])
def test_standard_output_that_cannot_be_written_is_a_failure(tovak, server, words):
    server.route("GET", "/api/projects", json=[{"id": PROJECT, "name": "Shop"}])
    server.route("GET", "/openapi/v1.json", body=b'{"openapi": "3.1"}')
    server.route("POST", f"{P}/query", json={"objects": []})
    with open("/dev/full", "wb") as full:
        process = subprocess.run([str(tovak.binary), *words, "--server", server.url],
                                 stdout=full, stderr=subprocess.PIPE, env=tovak.environment(),
                                 timeout=30)
    assert (process.returncode, process.stderr) == (
        1, b"Cannot write to standard output: No space left on device.\r\n")
