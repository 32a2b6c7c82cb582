"""Where the Python package goes under an install prefix, as this
interpreter sees that prefix: the first of its own site folders that lies
under the prefix (Debian's dist-packages for /usr, python3.N/dist-packages
for /usr/local, the user's site-packages for ~/.local), else the folder
that a prefix of its own would have, which it does not search.

Prints two lines: the folder relative to the prefix, and "searched" or
"not searched" (then PYTHONPATH must name it)."""
import os
import site
import sys
import sysconfig

prefix = os.path.realpath(sys.argv[1])


def relative(path):
    """path relative to the prefix, or None when it is not under it."""
    inside = os.path.relpath(os.path.realpath(path), prefix)
    return None if inside == os.pardir or inside.startswith(os.pardir + os.sep) else inside


# Debian's own scheme first: /usr/local lies under /usr as well.
searched = []
if "deb_system" in sysconfig.get_scheme_names():
    searched.append(sysconfig.get_path("purelib", "deb_system"))
searched += site.getsitepackages()
if site.ENABLE_USER_SITE:
    searched.append(site.getusersitepackages())
for folder in searched:
    # Each is on sys.path whenever it exists.
    if relative(folder) is not None:
        print(relative(folder))
        print("searched")
        break
else:
    own = sysconfig.get_path("purelib", "posix_prefix", vars={"base": prefix, "platbase": prefix})
    print(relative(own))
    print("not searched")
