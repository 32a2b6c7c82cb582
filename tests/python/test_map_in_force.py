"""keywords= in Python: each form it takes (a path, a dict, None for the
places pxf looks at, False for none, keyword_map= as its older name),
header[...] and File.keywords by the library's rule, and a map found but
refused or broken."""
import os
import sys
import warnings

import pytest

import pxf

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from night import frame_bytes  # noqa: E402


@pytest.fixture
def night(no_user_maps):
    tmp_path = no_user_maps
    folder = tmp_path / "night"
    folder.mkdir()
    (folder / "a.pxf").write_bytes(frame_bytes({9: ("Belichtung [s]", "30.0")}))
    (folder / "pxf-keywords").write_text("Belichtung [s] = EXPTIME\n")
    os.chmod(folder / "pxf-keywords", 0o644)
    (tmp_path / "other.keywords").write_text("Belichtung [s] = EXPOSURE\n")
    return folder


FORMS = [
    # (keywords=, the keyword line 9 has)
    (None, "EXPTIME"),            # the night's pxf-keywords
    (False, None),                # no map
    ("other", "EXPOSURE"),        # a map's file, before the night's
    ({9: "EXPOSURE"}, "EXPOSURE"),
    ({"belichtung [S]": "EXPOSURE"}, "EXPOSURE"),
    ({}, None),                   # an empty map is none
]


@pytest.mark.parametrize("given, keyword", FORMS, ids=[repr(given) for given, _ in FORMS])
@pytest.mark.parametrize("name", ["keywords", "keyword_map"])
def test_each_form_of_keywords_gives_its_map(night, given, keyword, name):
    if given == "other":
        given = night.parent / "other.keywords"
    with pxf.open(night / "a.pxf", **{name: given}) as f:
        found = {k for k, v in f.keywords.items() if v == 30.0}
        assert found == ({keyword} if keyword else set())
        if keyword:
            assert f.header[keyword] == f.header[keyword.lower()] == 30.0
            assert f.fits_header()[keyword] == 30.0
    table = pxf.table(night, keys=["file", "EXPTIME", "EXPOSURE"], **{name: given})
    for column in ("EXPTIME", "EXPOSURE"):
        assert bool(table[column].mask[0]) == (column != keyword)


def test_header_finds_a_line_as_the_table_does(night):
    with pxf.open(night / "a.pxf") as f:
        h = f.header
        assert h["real09"] == h["Belichtung [s]"] == h["BELICHTUNG [S]"] == h["exptime"] == 30.0
        assert "FILTER" in h and h["filter"] == h["Filter"] == "R Bessell"
        for missing in ("EXPOSURE", "no such line", "--- optics ---"):
            assert missing not in h
            with pytest.raises(KeyError):
                h[missing]
        with pytest.raises(TypeError):
            f.keywords["EXPTIME"] = 1
    # pxf.read_header takes keywords= too.
    assert "EXPTIME" not in pxf.read_header(night / "a.pxf", keywords=False)
    assert pxf.read_header(night / "a.pxf")["EXPTIME"] == 30.0


def test_wrong_keywords_are_type_errors(night):
    for wrong in ({"keywords": 3}, {"keywords": {True: "EXPTIME"}}, {"keywords": {9: 1}},
                  {"keywords": {}, "keyword_map": {}}):
        with pytest.raises(TypeError):
            pxf.open(night / "a.pxf", **wrong)


def test_a_refused_map_warns_and_a_broken_one_raises(night):
    os.chmod(night / "pxf-keywords", 0o666)
    with pxf.open(night / "a.pxf") as f:
        with pytest.warns(UserWarning, match=r"pxf-keywords: warning: not taken .* writable by others, .* "
                                             r"\[refused-keyword-map\]"):
            assert "EXPTIME" not in f.keywords
    (night / "pxf-keywords").write_text("# no map\nBelichtung [s] EXPTIME\n")
    os.chmod(night / "pxf-keywords", 0o644)
    with pxf.open(night / "a.pxf") as f, pytest.raises(ValueError, match=r"pxf-keywords:2: no \"=\""):
        f.keywords
    with pytest.raises(ValueError, match=r"pxf-keywords:2"):
        pxf.table(night)
    with pytest.raises(FileNotFoundError):
        pxf.open(night / "a.pxf", keywords=night / "missing.keywords").keywords
    # Without warnings where every map is sound.
    os.unlink(night / "pxf-keywords")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        pxf.table(night)
