"""pxf.reduce: a whole night, on the library's plan, as `pxf reduce` makes it."""
import os
import warnings

from . import _pxf
from . import _file_error, _jobs, _master, _paths, _text
from ._combine import _write_fits, combine


def reduce(paths, outdir, types=None, memory="256M", jobs=None, overwrite=False):
    """Reduces a night into outdir, as `pxf reduce` does, on the same plan.

    The frames are sorted by their kind (their IMAGETYP, else the rules of
    the file types, as `pxf info --types` takes it); the master bias, the
    master darks (one per exposure, of bias-calibrated darks) and the
    master flats (one per filter, of bias- and dark-calibrated flats
    scaled by their medians) are combined as pxf.combine combines, into
    outdir/masters/; every light is calibrated with the bias, the dark of
    its exposure (else the nearest, scaled) and the flat of its filter,
    and written as float32 FITS below outdir, in the tree below the
    folder it was found in, with IMAGETYP "light".  A frame with errors,
    of no kind, a light without a flat of its filter or with masters of
    another binning is left out with a UserWarning.

        import pxf
        with open("types.txt", "w") as rules:
            for kind, folder in [("bias", "bias"), ("dark", "darks"), ("flat", "flats"), ("light", "lights")]:
                print(f"{kind}: folder = {folder}", file=rules)
        records = pxf.reduce(["bias", "darks", "flats", "lights"], "reduced", types="types.txt")
        print(sum(r["output"] is not None for r in records), "lights calibrated")

    Parameters
    ----------
    paths : path or iterable of paths
        Frames and folders, walked as pxf check walks them.
    outdir : str or os.PathLike
        The folder of the outputs; made when it does not exist.
    types : str or os.PathLike, optional
        A file of rules "TYPE: KEY = VALUE" for frames that write no IMAGETYP.
    memory, jobs : as pxf.combine takes them.
    overwrite : bool, default False
        Replace outputs that exist (FileExistsError otherwise).

    Returns
    -------
    list of dict
        One a frame, in the plan's order: "path", "type" (None for none),
        "output" (the calibrated light's path, else None), "bias", "dark",
        "flat" (the masters' paths it used, or None), "left_out" (why, or None).

    Raises
    ------
    PxfError
        For a rule file that is none (its file and line named).
    """
    given = _paths(paths)
    plan = _pxf.plan_reduction([encoded for _, encoded in given], None if types is None else os.fspath(types),
                               _jobs(jobs), lambda filename, line, text, code: _file_error(
                                   os.fsdecode(filename), _text(text), code, line))
    outdir = os.fspath(outdir)
    os.makedirs(os.path.join(outdir, "masters"), exist_ok=True)
    frames, masters = plan["frames"], plan["masters"]
    made = [None] * len(masters)
    records = [{"path": os.fsdecode(f["path"]), "type": f["type"], "output": None, "bias": None, "dark": None,
                "flat": None, "left_out": None} for f in frames]

    def leave_out(index, why):
        records[index]["left_out"] = why
        warnings.warn(f"{records[index]['path']}: {why}: left out", UserWarning, stacklevel=3)

    for index, frame in enumerate(frames):
        if frame["left_out"] is not None:
            line, code, text, severity = frame["left_out"]
            leave_out(index, f"{severity}: {_text(text)} [{code}]")
    for m, master in enumerate(masters):
        path = os.path.join(outdir, master["name"])
        inputs = [made[master[k]] for k in ("bias", "dark") if master[k] is not None]
        if None in inputs:
            for index in master["frames"]:
                leave_out(index, f"in no master: {master['name']} was not made")
            continue
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # the frames' own, said above
            combine([frames[i]["path"] for i in master["frames"]], method=master["method"], reject=master["reject"],
                    sigma=master["sigma"], scale=master["scale"], type=master["type"], memory=memory, jobs=jobs,
                    bias=None if master["bias"] is None else made[master["bias"]],
                    dark=None if master["dark"] is None else made[master["dark"]], output=path, overwrite=overwrite)
        made[m] = path
    from . import open as open_pxf
    for index, frame in enumerate(frames):
        if frame["type"] != "light" or frame["left_out"] is not None:
            continue
        used = {k: None if frame[k] is None else made[frame[k]] for k in ("bias", "dark", "flat")}
        if any(frame[k] is not None and used[k] is None for k in used):
            leave_out(index, "its masters were not all made")
            continue
        masters_of = {k: None if v is None else _master(v, k) for k, v in used.items()}
        cards, matched = _pxf.calibrated_cards(frame["path"], masters_of["bias"], masters_of["dark"],
                                               masters_of["flat"])
        refused = [f"error: {_text(text)} [{code}]" for _, code, text, severity in matched if severity == "error"]
        if refused:
            leave_out(index, refused[0])
            continue
        for line, code, text, severity in matched:
            warnings.warn(f"{records[index]['path']}: {severity}: {_text(text)} [{code}]", UserWarning, stacklevel=2)
        with open_pxf(frame["path"]) as file:
            pixels = file.read(**used)
        output = os.path.join(outdir, frame["output"])
        os.makedirs(os.path.dirname(output), exist_ok=True)
        _write_fits(output, pixels, cards, overwrite, [f["path"] for f in frames])
        records[index].update(output=output, **used)
    return records
