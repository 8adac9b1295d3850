"""The help pages and the guides of a project."""

import pytest

PROJECT = "7c2b1f00-0000-4000-8000-0000000000e1"
P = f"/api/p/{PROJECT}"

MAIN = "tovak: read and change Tovak project data from a shell."
ACCOUNTS = "Accounts: login, logout, account, projects, project, members."
COMMANDS = ('Commands: commands and run. A command is an operation a plugin declares '
            '("Check out", "Approve"): it')
FILES = "Files: upload, download."
GUIDES = ("Guides: guides, and help on one. What the project's configuration means (layouts, views, "
          "navigation,")
PLUGIN = "Plugin: export and apply. The project's model and plugin code are edited as files:"
READING = "Reading: describe, query, get, history and routes."
WRITING = ("Writing: create, set, delete, save and test-data. All take --dry-run: check everything, "
           "access")

TOPICS = {
    ACCOUNTS: ["login", "logout", "account", "accounts", "project", "projects", "members"],
    COMMANDS: ["run", "commands"],
    FILES: ["files", "upload", "download"],
    GUIDES: ["guides"],
    PLUGIN: ["plugin"],
    READING: ["get", "query", "routes", "history", "reading", "describe"],
    WRITING: ["set", "save", "create", "delete", "writing", "test-data"],
}


def page_of(tovak, *words):
    result = tovak.run(*words)
    assert (result.code, result.stderr) == (0, b""), words
    assert result.stdout.endswith(b"\r\n") and not result.stdout.endswith(b"\n\r\n")
    page = result.stdout[:-2].decode("utf-8")
    assert "\r" not in page, "a page separates its lines with LF only"
    return page


def test_every_topic_word_shows_its_page(tovak):
    for first_line, words in TOPICS.items():
        pages = {page_of(tovak, "help", word) for word in words}
        assert len(pages) == 1, words
        page = pages.pop()
        assert page.split("\n")[0] == first_line, words
    assert page_of(tovak, "delete", "--help").split("\n")[0] == WRITING
    assert page_of(tovak).split("\n")[0] == MAIN


@pytest.mark.parametrize("words, topic", [
    (["help", "Reading"], "Reading"),
    (["help", "openapi"], "openapi"),
    (["openapi", "--help"], "openapi"),
    (["help", "help"], "help"),
    (["help", "model"], "model"),
    (["help", ""], ""),
])
def test_words_without_a_page_go_to_the_guides(tovak, server, words, topic):
    server.route("GET", f"{P}/guides", json=[])
    result = tovak.run(*words, "-p", PROJECT, "--server", server.url)
    assert result.code == 1
    assert result.err == (f"No help on '{topic}': it is no CLI page and no guide of this project. "
                          "The guides: . Run 'tovak help' for the pages.\r\n")
    assert [r.target for r in server.requests] == [f"{P}/guides"]


def entry(synopsis, description, column):
    return ("  " + synopsis).ljust(column - 1) + description


def test_main_page_lines(tovak):
    lines = page_of(tovak).split("\n")
    expected = [
        entry("tovak login [--server <url>] <email>",
              "sign in (the desktop app's sign-in is used when present)", 43),
        "  tovak logout",
        entry("tovak account create <email> [<name>]",
              "a new account on the server, to add as a member", 43),
        entry("tovak describe [<Type>]", "the types; one type with its fields and their values", 43),
        "  tovak query <Type> [--where <filter>] [--search <text>] [--fields a,b.c] "
        "[--include ref,ref.ref]",
        " " * 20 + "[--sort -Field,Field] [--limit n] [--after <cursor>] [--count] [--ids]",
        "  tovak history <id> [--limit n] [--before <commit>]",
        entry("tovak set <id> Field=value...", 'prints "Saved <id>."', 43),
        entry("tovak save [<file>|-]", "a change set: many changes at once", 43),
        "  tovak download <id> --field <Field> [-o <file>]",
        entry("tovak plugin export <folder>", "the model (Model.json) and the plugin's code", 43),
        entry("--project <name or id>", "else the project opened last", 28),
        entry("--server <url>",
              "else, for a tovak built in a checkout, its running --local-server dev client,", 28),
        " " * 27 + "else the app's server",
        entry("TOVAK_TOKEN", "a session token instead of the saved sign-in", 28),
        "Help pages: 'tovak help <page>', or 'tovak <command> --help' for the page of that command.",
        entry("reading", "describe, query, get, history: filters (--where), output, the values of "
              "fields", 14),
        entry("accounts", "login, logout, projects, project, members: sign-in, servers, dev clients",
              14),
        "Guides: what the project's configuration means (layouts, views, navigation, settings, the "
        "model), from the",
        "server, so they cover the project's plugins too.",
        entry("tovak help <guide>", "one guide, by key (BaseModel::Layouts) or name (layouts)", 43),
    ]
    for line in expected:
        assert line in lines, line
    sections = [line for line in lines if line and not line.startswith(" ")]
    assert sections[:8] == [MAIN, "Accounts and projects", "Reading", "Writing (all take --dry-run)",
                            "Commands", "Files and code", "Options for every command",
                            expected[15]]
    assert lines[-1] == expected[-1], "a page has no line break of its own at its end"


def test_topic_page_lines(tovak):
    reading = page_of(tovak, "help", "reading").split("\n")
    assert reading[-1] == ("--ids prints one id per line, for piping into get or delete, or for a "
                           "change set ('tovak help writing').")
    assert ("Names: a field or type by its key; Model::Key when the key is ambiguous (the error says "
            "so).") in reading
    writing = page_of(tovak, "help", "writing").split("\n")
    assert writing[1] == "included, and save nothing."
    assert entry("tovak delete <id>...", "ids may also come on stdin", 55) in writing
    assert entry("Members+=<id> Members-=<id>", "many references: adds or removes one", 37) in writing
    assert entry("tovak test-data", "the generators' names", 54) in writing
    commands = page_of(tovak, "help", "run").split("\n")
    assert commands[1] == ("runs on the server, checks who may run it and whether it is available "
                           "now, and saves once.")
    assert entry("tovak commands <id>", "the commands you may run on that object", 38) in commands
    accounts = page_of(tovak, "help", "login").split("\n")
    assert accounts[2] == ("On a machine with the desktop app, tovak uses the app's saved sign-in "
                           "and server: nothing to set up.")
    plugin = page_of(tovak, "help", "plugin").split("\n\n")
    assert len(plugin) == 4, "first line, examples, then the two paragraphs"
    assert "(edit Model.json and the code)" in plugin[1].split("\n")
    assert plugin[2].startswith("apply refuses when someone changed the model since the export")
    assert "--dry-run" in plugin[2] and "compiler errors" in plugin[2]
    assert plugin[3].startswith("What Model.json holds")
    assert plugin[3].endswith("is explained by 'tovak help model' (a server guide).")
    guides = page_of(tovak, "help", "guides").split("\n\n")
    assert guides[-1] == ("'tovak describe <Type>' lists the guides about that type under the "
                          "member guides.")
    assert "  tovak download <id> --field Attachment -o invoice.pdf" in \
        page_of(tovak, "help", "files").split("\n")


def guides_server(server, keys):
    server.route("GET", f"{P}/guides", json=[{"key": key, "title": key} for key in keys])


def test_guide_found_by_its_name_or_its_whole_key(tovak, server):
    guides_server(server, ["BaseModel::Layouts", "Shop::Order Flow"])
    server.route("GET", f"{P}/guides/BaseModel%3A%3ALayouts", body="Layouts: é\n".encode(),
                 headers={"Content-Type": "text/markdown"})
    server.route("GET", f"{P}/guides/Shop%3A%3AOrder%20Flow", body=b"Flow")
    by_name = tovak.run("help", "LAYOUTS", "-p", PROJECT, "--server", server.url)
    assert (by_name.code, by_name.stdout, by_name.stderr) == (0, "Layouts: é\n\r\n".encode(), b"")
    by_key = tovak.run("help", "shop::order flow", "-p", PROJECT, "--server", server.url)
    assert (by_key.code, by_key.stdout) == (0, b"Flow\r\n")
    assert [r.target for r in server.requests] == [
        f"{P}/guides", f"{P}/guides/BaseModel%3A%3ALayouts",
        f"{P}/guides", f"{P}/guides/Shop%3A%3AOrder%20Flow"]


def test_guide_lookup_failures(tovak, server):
    guides_server(server, ["A::Layouts", "Views", "B::Layouts"])
    several = tovak.run("help", "layouts", "-p", PROJECT, "--server", server.url)
    assert (several.code, several.stdout) == (1, b"")
    assert several.err == "'layouts' names several guides: A::Layouts, B::Layouts.\r\n"
    none = tovak.run("help", "Lay", "-p", PROJECT, "--server", server.url)
    assert none.err == ("No help on 'Lay': it is no CLI page and no guide of this project. "
                        "The guides: A::Layouts, Views, B::Layouts. Run 'tovak help' for the "
                        "pages.\r\n")
    # The text request reports any error status by its code, without reading the body.
    server.route("GET", f"{P}/guides/Views", status=401, json={"error": "nope"})
    gone = tovak.run("help", "views", "-p", PROJECT, "--server", server.url)
    assert (gone.code, gone.stdout, gone.err) == (1, b"", "401 Unauthorized\r\n")


@pytest.mark.parametrize("answer", [{"key": "x"}, [{"title": "no key"}], [{"key": 5}], ["x"]])
def test_guide_list_of_another_shape_fails_in_order(tovak, server, answer):
    server.route("GET", f"{P}/guides", json=answer)
    result = tovak.run("help", "layouts", "-p", PROJECT, "--server", server.url)
    assert result.code == 1
    assert result.stdout == b"" and result.err.endswith("\r\n") and len(result.err) > 2
