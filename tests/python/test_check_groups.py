"""File.check() as pxf check: the format's findings by default, those about
vorne_pxf with vorne_pxf=True, select and ignore by code."""
import pytest

import pxf
from night import write_frame


@pytest.fixture
def frame(tmp_path):
    # A Julian date that single precision rounds (and that agrees with the
    # date line), a single image.
    return write_frame(tmp_path / "f.pxf", {"julian date": "2461375.38478"}, images=1)


def codes(findings):
    return [finding.code for finding in findings]


def test_check_groups_and_codes(frame):
    with pxf.open(frame) as f:
        assert f.check() == []
        assert codes(f.check(vorne_pxf=True)) == ["inexact-real", "missing-images"]
        assert codes(f.check(select=["inexact-real"])) == ["inexact-real"]
        assert codes(f.check(vorne_pxf=True, ignore=["missing-images"])) == ["inexact-real"]
        with pytest.raises(ValueError, match="no finding has the code"):
            f.check(select=["inexact"])
