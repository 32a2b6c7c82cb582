"""A generated night of PXF frames, as a camera writes them, for the tests,
the bench and the README's picture of pxf sheet: a sky that brightens
towards dawn, stars, a few hot pixels, and the header values that a night
varies (date, exposure, filter, airmass, detector temperature)."""
import datetime
import os

import numpy as np

DATA_OFFSET = 4100
START = datetime.datetime(2026, 11, 30, 19, 30, 0)
FILTERS = ["B", "V", "R Bessell", "I"]
EXPOSURES = ["30.0", "120.0", "5.0", "60.5"]


def header(values):
    """The 37 lines of the sample's camera with values (a dict by line
    name) in place of its own."""
    lines = [
        ("PXF image file", None), ("instrument", "VORNE-1 wide field camera"), ("run number", "1042"),
        ("frame number", "5"), ("observer", "M. Lindqvist"), ("exposure count", "2"), ("binning x", "1"),
        ("binning y", "1"), ("exposure time (s)", "12.5"), ("detector temperature (C)", "-40.25"),
        ("image width", "40"), ("image height", "30"), ("--- optics ---", None), ("focal length (mm)", "850.0"),
        ("aperture (mm)", "200.0"), ("pixel pitch x (um)", "13.5"), ("pixel pitch y (um)", "13.5"),
        ("gain (e/ADU)", "1.85"), ("read noise (e)", "4.2"), ("dark current (e/s)", "0.012"),
        ("bias level (ADU)", "500.0"), ("saturation (ADU)", "65000.0"), ("plate scale (arcsec/px)", "3.276"),
        ("airmass", "1.0834"), ("filter", "R Bessell"), ("right ascension (deg)", "83.8221"),
        ("declination (deg)", "-5.3911"), ("position angle (deg)", "0.0"), ("date", "2026-11-30T21:14:05"),
        ("julian date", "2461375.38478"), ("sequence id", "77"), ("ambient temperature (C)", "3.5E-1"),
        ("site", "Vorne Ridge Observatory"), ("longitude (deg)", "12.4567"), ("latitude (deg)", "57.0123"),
        ("altitude (m)", "1250."), ("pixel type", "u16"),
    ]
    text = b""
    for name, value in lines:
        value = values.get(name, value)
        line = name if value is None else f"{name} = {value}"
        text += (line.encode() if isinstance(line, str) else line) + b"\n"
    assert len(text) <= DATA_OFFSET
    return text + b" " * (DATA_OFFSET - len(text))


def sky(width, height, level, rng):
    """A u16 frame: sky of the level with its noise, stars and hot pixels."""
    image = rng.normal(level, np.sqrt(level) + 4, (height, width))
    for _ in range(max(3, width * height // 2000)):
        y, x = rng.uniform(0, height), rng.uniform(0, width)
        flux = rng.exponential(4000)
        yy, xx = np.ogrid[:height, :width]
        image += flux * np.exp(-((yy - y) ** 2 + (xx - x) ** 2) / (2 * 1.6 ** 2))
    hot = rng.integers(0, width * height, max(1, width * height // 5000))
    image.flat[hot] = 65535
    return np.clip(np.round(image), 0, 65535).astype("<u2")


def frame_values(number, count):
    """The header values of frame number (from 0) of a night of count."""
    when = START + datetime.timedelta(hours=11 * number / max(count - 1, 1))
    hours = (when - START).total_seconds() / 3600
    return {
        "date": when.strftime("%Y-%m-%dT%H:%M:%S"),
        # The same time, so that the two agree.
        "julian date": "%.6f" % (2440587.5 + (when - datetime.datetime(1970, 1, 1)).total_seconds() / 86400),
        "exposure time (s)": EXPOSURES[number % len(EXPOSURES)],
        "filter": FILTERS[(number // 2) % len(FILTERS)],
        "airmass": "%.4f" % (1.02 + 0.9 * ((hours - 5.5) / 5.5) ** 2),
        "detector temperature (C)": "%.2f" % (-40.0 + 0.3 * np.sin(number)),
        "frame number": str(number + 1),
    }


def write_frame(path, values, width, height, level, rng):
    values = dict(values)
    values.update({"image width": str(width), "image height": str(height)})
    with open(path, "wb") as f:
        f.write(header(values) + sky(width, height, level, rng).tobytes() + sky(width, height, level, rng).tobytes())


def write_night(folder, count, width=64, height=48, seed=7):
    """count frames in folder, frame0001.pxf on; gives their names in order."""
    os.makedirs(folder, exist_ok=True)
    rng = np.random.default_rng(seed)
    names = []
    for number in range(count):
        name = "frame%04d.pxf" % (number + 1)
        hours = 11 * number / max(count - 1, 1)
        write_frame(os.path.join(folder, name), frame_values(number, count), width, height,
                    900 + 40 * hours ** 1.5, rng)
        names.append(name)
    return names
