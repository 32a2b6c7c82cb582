"""The map in force: the order of its places (--keywords, PXF_KEYWORDS, the
night's pxf-keywords, the user's ~/.config/pxf/keywords), a map found that
another user could have written refused with a warning, a map that does
not parse, --keyword KEY=VALUE over every file's value, and pxf keywords.

    PXF_TOOL=PATH/TO/pxf /usr/bin/python3 -m pytest test_keyword_maps.py
"""
import csv
import io
import json
import os
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
from night import frame_bytes  # noqa: E402

# Line 9 under a name the keyword table does not take; each place's map
# gives it a keyword of its own, so that the keyword says which map is in force.
CHANGES = {9: ("Belichtung [s]", "30.0")}
KEYWORD_OF = {"given": "EXPA", "environment": "EXPB", "night": "EXPC", "config": "EXPD"}


@pytest.fixture
def places(tmp_path):
    """A night with a map in each place, and the environment that finds them."""
    night = tmp_path / "night"
    night.mkdir()
    (night / "a.pxf").write_bytes(frame_bytes(CHANGES))
    (night / "b.pxf").write_bytes(frame_bytes(CHANGES))
    paths = {"given": tmp_path / "given.keywords", "environment": tmp_path / "environment.keywords",
             "night": night / "pxf-keywords", "config": tmp_path / "home" / ".config" / "pxf" / "keywords"}
    paths["config"].parent.mkdir(parents=True)
    for place, path in paths.items():
        path.write_text(f"Belichtung [s] = {KEYWORD_OF[place]}\n")
        os.chmod(path, 0o644)
    env = dict(os.environ, HOME=str(tmp_path / "home"), PXF_KEYWORDS=str(paths["environment"]))
    env.pop("XDG_CONFIG_HOME", None)
    return tmp_path, paths, env


def pxf(*arguments, cwd, env):
    done = subprocess.run([os.environ["PXF_TOOL"], *arguments], capture_output=True, text=True, cwd=cwd, env=env,
                          check=False)
    return done.returncode, done.stdout, done.stderr


def exposure_keyword(cwd, env, *options):
    """The keyword line 9 maps to, as pxf keywords says, and the map's place."""
    status, out, err = pxf("keywords", "--format", "json", *options, "night/a.pxf", cwd=cwd, env=env)
    assert status == 0, err
    shown = json.loads(out)["files"][0]
    return shown["lines"][8]["keyword"], shown["map"] and shown["map"]["place"], err


def test_the_first_place_that_holds_a_map_wins(places):
    root, paths, env = places
    given = ["--keywords", str(paths["given"])]
    assert exposure_keyword(root, env, *given)[:2] == ("EXPA", "--keywords")
    assert exposure_keyword(root, env)[:2] == ("EXPB", "PXF_KEYWORDS")
    del env["PXF_KEYWORDS"]
    assert exposure_keyword(root, env)[:2] == ("EXPC", "the night's folder")
    paths["night"].unlink()
    assert exposure_keyword(root, env)[:2] == ("EXPD", "the user's configuration")
    # XDG_CONFIG_HOME, when set and not empty, holds the user's map instead.
    env["XDG_CONFIG_HOME"] = str(root / "xdg")
    assert exposure_keyword(root, env)[:2] == (None, None)
    env["XDG_CONFIG_HOME"] = ""
    assert exposure_keyword(root, env)[:2] == ("EXPD", "the user's configuration")
    # --no-keywords takes none, wherever one is.
    env["PXF_KEYWORDS"] = str(paths["environment"])
    assert exposure_keyword(root, env, "--no-keywords")[:2] == (None, None)


def test_the_places_looked_at_are_shown_when_none_holds_a_map(places):
    root, paths, env = places
    del env["PXF_KEYWORDS"]
    for path in paths.values():
        path.unlink()
    status, out, err = pxf("keywords", "night/a.pxf", cwd=root, env=env)
    assert (status, err) == (0, "")
    assert out.splitlines()[:4] == [
        "night/a.pxf: no map",
        "  PXF_KEYWORDS: unset",
        "  the night's folder: night/pxf-keywords: no such file",
        f"  the user's configuration: {paths['config']}: no such file"]
    status, out, err = pxf("keywords", cwd=root, env=env)
    assert (status, out.splitlines()[:3]) == (0, ["map in force: no map", "looked at, in order:",
                                                  "  PXF_KEYWORDS: unset"])


REFUSALS = [
    # (what is wrong with the night's map, how to make it so, the warning's reason)
    ("writable by others", lambda path: os.chmod(path, 0o646), "it is writable by others"),
    ("writable by its group", lambda path: os.chmod(path, 0o664), "it is writable by its group"),
    ("owned by another user", lambda path: os.chown(path, 54321, -1), "it is owned by user 54321"),
]


@pytest.mark.parametrize("case, spoil, why", REFUSALS, ids=[case for case, _, _ in REFUSALS])
def test_a_night_map_another_could_have_written_is_refused(places, case, spoil, why):
    if case == "owned by another user" and os.getuid() != 0:
        pytest.skip("only root gives a file to another user")
    root, paths, env = places
    del env["PXF_KEYWORDS"]
    spoil(paths["night"])
    keyword, place, err = exposure_keyword(root, env)
    # The next place is looked at, and the refusal said.
    assert (keyword, place) == ("EXPD", "the user's configuration")
    assert err.startswith(f"night/pxf-keywords: warning: not taken as a map of keywords: {why}")
    assert err.endswith("[refused-keyword-map]\n")
    # Once a run, however many files of the night it reads.
    status, out, err = pxf("info", "--table", "-j", "1", "-k", "EXPD", "night", cwd=root, env=env)
    assert status == 0
    assert err.count("[refused-keyword-map]") == 1, err
    assert [line.split()[-1] for line in out.splitlines()[1:]] == ["30.0", "30.0"]


def test_a_map_given_by_the_user_is_taken_whoever_may_write_it(places):
    root, paths, env = places
    os.chmod(paths["environment"], 0o666)
    assert exposure_keyword(root, env) == ("EXPB", "PXF_KEYWORDS", "")


def test_a_map_that_does_not_parse_names_its_file_and_line(places):
    root, paths, env = places
    bad = "# a comment\nBelichtung [s] EXPTIME\n"
    paths["given"].write_text(bad)
    for command in (["check"], ["info", "--table"], ["export", "--image", "1", "-o", "out/"], ["sheet", "-o", "s/"],
                    ["combine", "-o", "m.fits"], ["keywords"]):
        status, out, err = pxf(*command, "--keywords", str(paths["given"]), "night/a.pxf", cwd=root, env=env)
        assert status == 2, (command, err)
        assert f"{paths['given']}:2: no \"=\"" in err, (command, err)
    # In a night's folder: an error of each file of the night (status 1),
    # which the others' run does not share.
    del env["PXF_KEYWORDS"]
    paths["night"].write_text(bad)
    status, out, err = pxf("info", "--table", "-j", "1", "night", cwd=root, env=env)
    assert (status, err.splitlines()) == (1, ['night/pxf-keywords:2: error: no "=": a line of the map is '
                                              '"LINE = KEYWORD", LINE a number or a name [keyword-map]'] * 2)
    status, out, err = pxf("check", "night/a.pxf", cwd=root, env=env)
    assert status == 1 and "[keyword-map]" in out, out


def test_keyword_gives_its_value_to_every_file_over_the_lines(places):
    root, paths, env = places
    del env["PXF_KEYWORDS"]
    status, out, err = pxf("info", "--table", "--format", "csv", "-k", "EXPC", "-k", "FILTER", "--keyword", "EXPC=5",
                           "--keyword", "filter='B'", "night", cwd=root, env=env)
    assert (status, err) == (0, "")
    assert [(row["EXPC"], row["FILTER"]) for row in csv.DictReader(io.StringIO(out))] == [("5", "B"), ("5", "B")]
    status, _, err = pxf("sheet", "--keyword", "FILTER=B", "--keyword", "EXPTIME=7", "night", "-o", "sheet/",
                         cwd=root, env=env)
    assert (status, err) == (0, "")
    with open(root / "sheet" / "night.js", encoding="utf-8") as f:
        text = f.read()
    assert text.count('"filter":"B"') == 2 and text.count('"exposure":"7"') == 2, text


def test_keywords_says_why_a_line_gives_no_value(tmp_path):
    changes = {9: ("Belichtung [s]", "30.0"), 10: ("CCD temperature", "-----"), 26: ("right ascension (h)", "5.5"),
               33: ("Filter", "B")}
    (tmp_path / "a.pxf").write_bytes(frame_bytes(changes))
    (tmp_path / "map").write_text("Belichtung [s] = EXPTIME\n")
    env = dict(os.environ, HOME=str(tmp_path))
    env.pop("PXF_KEYWORDS", None)
    env.pop("XDG_CONFIG_HOME", None)
    status, out, err = pxf("keywords", "--keywords", "map", "a.pxf", cwd=tmp_path, env=env)
    assert (status, err) == (0, "")
    lines = out.splitlines()
    assert lines[0] == "a.pxf: the map map (--keywords)"
    assert lines[3] == '   3  "run number": no keyword: neither the map nor the table names it'
    assert lines[9] == '   9  "Belichtung [s]"  EXPTIME (map) = 30'
    assert lines[10] == '  10  "CCD temperature"  CCD-TEMP (table): the value did not read'
    status, out, err = pxf("keywords", "--format", "json", "--keywords", "map", "a.pxf", cwd=tmp_path, env=env)
    shown = {line["line"]: line for line in json.loads(out)["files"][0]["lines"]}
    assert shown[9] == {"line": 9, "name": "Belichtung [s]", "keyword": "EXPTIME", "by": "map", "value": 30.0,
                        "why": None}
    assert shown[10]["why"] == "the value did not read"
    # Reasons of lines that read: a unit, a keyword an earlier line took.
    changes[10] = ("CCD temperature", "-10.5")
    (tmp_path / "a.pxf").write_bytes(frame_bytes(changes))
    status, out, err = pxf("keywords", "--format", "json", "--no-keywords", "a.pxf", cwd=tmp_path, env=env)
    shown = {line["line"]: line for line in json.loads(out)["files"][0]["lines"]}
    assert shown[26]["why"] == 'its unit "h" is not one RA is measured in'
    assert (shown[33]["keyword"], shown[33]["why"]) == ("FILTER", "taken by line 25")
    assert (shown[9]["keyword"], shown[9]["why"]) == (None, "no keyword: neither the map nor the table names it")


def test_a_sheet_is_made_anew_when_its_map_or_cards_change(places):
    root, paths, env = places
    del env["PXF_KEYWORDS"]
    paths["night"].unlink()
    paths["config"].unlink()

    def exposures(*options):
        status, _, err = pxf("sheet", *options, "night", "-o", "sheet/", cwd=root, env=env)
        assert (status, err) == (0, "")
        with open(root / "sheet" / "night.js", encoding="utf-8") as f:
            text = f.read()
        start = "var pxfNight = "
        rows = json.loads(text[text.index(start) + len(start):text.rindex("}") + 1])["rows"]
        return [row["exposure"] for row in rows]

    assert exposures() == [None, None]
    # The night's map set after its first sheet: the rows are made anew.
    paths["night"].write_text("Belichtung [s] = EXPTIME\n")
    assert exposures() == ["30.0", "30.0"]
    assert exposures("--keyword", "EXPTIME=5") == ["5", "5"]
    assert exposures() == ["30.0", "30.0"]
    assert exposures("--no-keywords") == [None, None]


def test_keywords_of_a_file_that_is_no_pxf_file_is_an_error(tmp_path):
    (tmp_path / "x.pxf").write_bytes(b"no header here\n" * 300)
    (tmp_path / "a.pxf").write_bytes(frame_bytes())
    env = dict(os.environ, HOME=str(tmp_path))
    env.pop("PXF_KEYWORDS", None)
    status, out, err = pxf("keywords", "x.pxf", "a.pxf", "missing.pxf", cwd=tmp_path, env=env)
    assert status == 1
    assert [line.split(": ")[0] for line in err.splitlines()] == ["x.pxf", "missing.pxf"]
    assert "[not-pxf]" in err.splitlines()[0] and "[cannot-open]" in err.splitlines()[1], err
    # The file that reads is listed whole.
    assert out.startswith("a.pxf: no map\n") and '  37  "pixel type"' in out

