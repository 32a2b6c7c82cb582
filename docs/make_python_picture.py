#!/usr/bin/env python3
"""The picture of the README's Python example: image 1 of the sample in a
1 to 99 percentile stretch, made by the example's own five lines.

    PYTHONPATH=build/python /usr/bin/python3 docs/make_python_picture.py
(or `make python-picture`)."""
import os

import matplotlib

matplotlib.use("Agg")  # no display: the picture goes to a file
os.chdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
matplotlib.rcParams["savefig.dpi"] = 60
matplotlib.rcParams["svg.hashsalt"] = "pxf"
matplotlib.rcParams["figure.figsize"] = (5, 3.75)

# The README's example, line for line.
import numpy as np, matplotlib.pyplot as plt, pxf
image = pxf.read("examples/i01f0005.pxf", image=1)
low, high = np.percentile(image, [1, 99])
plt.imshow(image, cmap="gray", vmin=low, vmax=high)
plt.savefig("docs/python-image1.png", metadata={"Software": None})
