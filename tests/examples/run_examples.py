"""Runs every example that the project shows its users, as they would run
it, so that none can break unseen: the code blocks of README.md, of the
manuals' EXAMPLES sections and their example displays (.EX/.EE, .nf/.fi),
of the docstrings of python/pxf/*.py and of the comments of the public C++
headers.  Nothing is copied out by hand: the blocks are read from the files
at each run, so a new block is run as soon as it is written.

A block is found as a reader sees one: in Markdown, docstrings and header
comments, lines indented 4 or more past the text before them and after a
blank line; in a manual, a display, or in EXAMPLES each indented (.RS/.RE)
group of lines.  Its kind follows from its lines: C++ when it includes
<pxf/...> or is in a header (compiled against the built library with the
header it is in, wrapped in main() unless it has one), Python when it imports or opens with pxf (Debian's python3 on the
built package), else shell (bash -e -o pipefail).  A shell block of "$ "
lines is a session: each command's output (standard output and error)
must be the lines shown after it, "..." standing for any lines.

A block that cannot run as it is says so in a marker just before it:

    <!-- example: output -->             in Markdown
    .\\" example: output                  in a manual, before .RS/.EX/.nf
    # example: output                    in a docstring, as the block's first line

"output" marks a block that shows what a program writes, "output of:
COMMAND" one that shows what COMMAND writes (it is run, and must write
those lines), "skip: REASON" one that cannot run here (REASON is
required).  Every other block runs.

Each runs in a fresh folder that holds what the examples name: the sample
as i01f0005.pxf, frame5.pxf and examples/i01f0005.pxf, the tests' stored
inputs under tests/, the built programs under build/ and first on PATH, an
empty docs/, and nights of frames (tests/python/night.py) in night/ and
data/2026-11-30/, and one sorted by kind in bias/, darks/, flats/ and lights/; "/data/" in a block stands for that folder's data/,
"/path/to/build" for its build, and "ssh HOST COMMAND" runs COMMAND here.

Usage: run_examples.py --source DIR --pxf PXF --vorne-pxf VORNE_PXF
           --python-dir DIR --library LIBPXF_A --f2c LIBF2C --cxx CXX
Prints one line per block ("FILE:LINE: ok KIND" or "... FAILED") and the
failures' details; exit status 1 when one failed or a file held none.
"""
import argparse
import ast
import os
import re
import shutil
import subprocess
import sys
import tempfile

MARKDOWN_MARKER = re.compile(r"^\s*<!--\s*example:\s*(.*?)\s*-->\s*$")
ROFF_MARKER = re.compile(r'^\.\\"\s*example:\s*(.*?)\s*$')
CODE_MARKER = re.compile(r"^#\s*example:\s*(.*?)\s*$")
NIGHT = 5  # frames of a night
LIBRARY_LAYERS = ("format", "report", "reader", "science")  # libpxf/LAYER/include/pxf


class Block:
    def __init__(self, path, line, lines, marker=None):
        self.path = path      # relative to the source tree
        self.line = line      # of the block's first line, from 1
        self.lines = lines
        self.marker = marker  # "output", "skip: ...", or None

    @property
    def where(self):
        return f"{self.path}:{self.line}"

    @property
    def kind(self):
        if self.path.endswith(".h") or any(re.match(r"\s*#include <pxf/", line) for line in self.lines):
            return "c++"
        if self.path.endswith(".py") or any(
                re.match(r"(import |from \S+ import |with pxf\.)", line) for line in self.lines):
            return "python"
        return "shell"


def indent_of(line):
    return len(line) - len(line.lstrip(" "))


def text_indent(line):
    """Where a text line's words start: past a list item's mark."""
    indent = indent_of(line)
    mark = re.match(r"([-*]|\d+\.) ", line[indent:])
    return indent + (len(mark.group(0)) if mark else 0)


def indented_blocks(path, lines, first_number, marker_pattern):
    """Code blocks of text lines as Markdown reads them: indented 4 or more
    past the text before them, after a blank line.  A marker is the nearest
    non-blank line before the block (marker_pattern), or for docstrings the
    block's own first line."""
    blocks = []
    text = 0
    i = 0
    while i < len(lines):
        line = lines[i]
        blank_before = i == 0 or not lines[i - 1].strip()
        if line.strip() and blank_before and i > 0 and indent_of(line) >= text + 4:
            indent = text + 4  # what is past it is the code's own
            end = i
            while end < len(lines) and (not lines[end].strip() or indent_of(lines[end]) >= indent):
                end += 1
            while not lines[end - 1].strip():
                end -= 1
            code = [l[indent:] for l in lines[i:end]]
            marker = None
            before = next((l for l in reversed(lines[:i]) if l.strip()), "")
            if marker_pattern and marker_pattern.match(before):
                marker = marker_pattern.match(before).group(1)
            if CODE_MARKER.match(code[0]):
                marker = CODE_MARKER.match(code[0]).group(1)
            blocks.append(Block(path, first_number + i, code, marker))
            i = end
            continue
        if line.strip():
            text = text_indent(line)
        i += 1
    return blocks


def markdown_blocks(root, path):
    with open(os.path.join(root, path), encoding="utf-8") as f:
        lines = f.read().splitlines()
    return indented_blocks(path, lines, 1, MARKDOWN_MARKER)


def docstring_blocks(root, path):
    with open(os.path.join(root, path), encoding="utf-8") as f:
        tree = ast.parse(f.read())
    blocks = []
    for node in ast.walk(tree):
        if not isinstance(node, (ast.Module, ast.ClassDef, ast.FunctionDef, ast.AsyncFunctionDef)):
            continue
        if not (node.body and isinstance(node.body[0], ast.Expr)
                and isinstance(node.body[0].value, ast.Constant) and isinstance(node.body[0].value.value, str)):
            continue
        lines = node.body[0].value.value.splitlines()
        # As inspect.cleandoc: the lines after the first lose their common indent.
        rest = [indent_of(l) for l in lines[1:] if l.strip()]
        common = min(rest) if rest else 0
        lines = [lines[0].strip()] + [l[common:] for l in lines[1:]]
        blocks += indented_blocks(path, lines, node.body[0].lineno, None)
    return blocks


def header_blocks(root, path):
    """The blocks of a C++ header's comments, each run of // lines alone."""
    with open(os.path.join(root, path), encoding="utf-8") as f:
        lines = f.read().splitlines()
    blocks = []
    i = 0
    while i < len(lines):
        if not lines[i].startswith("//"):
            i += 1
            continue
        start = i
        while i < len(lines) and lines[i].startswith("//"):
            i += 1
        comment = [l[2:] for l in lines[start:i]]
        blocks += indented_blocks(path, comment, start + 1, CODE_MARKER)
    return blocks


ROFF_ESCAPES = [(r"\-", "-"), (r"\(dq", '"'), (r"\(aq", "'"), (r"\(cq", "'"), (r"\&", ""),
                (r"\~", " "), (r"\fB", ""), (r"\fI", ""), (r"\fR", ""), (r"\fP", ""), (r"\e", "\\")]


def unroff(line):
    """A line of a display as the manual shows it."""
    if line.startswith((".br", ".PP", ".sp")):
        return None
    match = re.match(r"\.(B|I|BR|IR|RB|BI|IB)\s+(.*)", line)
    if match:
        words = re.findall(r'"[^"]*"|\S+', match.group(2))
        line = "".join(w.strip('"') for w in words) if len(match.group(1)) == 2 else " ".join(
            w.strip('"') for w in words)
    out = line
    for escape, plain in ROFF_ESCAPES:
        out = out.replace(escape, plain)
    return out


def roff_blocks(root, path):
    with open(os.path.join(root, path), encoding="utf-8") as f:
        lines = f.read().splitlines()
    blocks = []
    section = ""
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith(".SH"):
            section = line[3:].strip().strip('"')
        starts = {".EX": ".EE", ".nf": ".fi"}
        display = line.split()[0] if line.split() and line.split()[0] in starts else None
        if display or (section == "EXAMPLES" and line.startswith(".RS")):
            end_mark = starts[display] if display else ".RE"
            end = i + 1
            while end < len(lines) and not lines[end].startswith(end_mark):
                end += 1
            body = lines[i + 1:end]
            if not display and any(l.startswith((".EX", ".nf")) for l in body):
                i += 1  # the display inside is the block
                continue
            code = [plain for plain in map(unroff, body) if plain is not None]
            marker = None
            j = i - 1
            while j >= 0 and re.match(r"\.(RS|PP|IP|in|sp)\b", lines[j]):
                j -= 1
            if j >= 0 and ROFF_MARKER.match(lines[j]):
                marker = ROFF_MARKER.match(lines[j]).group(1)
            if code:
                blocks.append(Block(path, i + 2, code, marker))
            i = end + 1
            continue
        i += 1
    return blocks


def sources(root):
    """Every file that shows examples, and how its blocks are found."""
    found = [("README.md", markdown_blocks)]
    for folder, pattern, reader in (("command", r".*\.1$", roff_blocks), ("vorne_pxf", r".*\.1$", roff_blocks),
                                    ("python/pxf", r".*\.py$", docstring_blocks),
                                    *((f"libpxf/{layer}/include/pxf", r".*\.h$", header_blocks)
                                      for layer in LIBRARY_LAYERS)):
        for name in sorted(os.listdir(os.path.join(root, folder))):
            if re.match(pattern, name):
                found.append((f"{folder}/{name}", reader))
    return found


class Run:
    def __init__(self, options):
        self.options = options

    def make_folder(self, work):
        o = self.options
        sample = os.path.join(o.source, "examples", "i01f0005.pxf")
        for folder in ("build/pxf", "build/vorne_pxf", "bin", "docs", "examples", "tmp", "night",
                       "data/2026-11-30", "data/run1042"):
            os.makedirs(os.path.join(work, folder))
        os.symlink(o.pxf, os.path.join(work, "build/pxf/pxf"))
        os.symlink(o.vorne_pxf, os.path.join(work, "build/vorne_pxf/vorne_pxf"))
        os.symlink(o.pxf, os.path.join(work, "bin/pxf"))
        os.symlink(o.vorne_pxf, os.path.join(work, "bin/vorne_pxf"))
        with open(os.path.join(work, "bin/ssh"), "w") as f:
            f.write('#!/bin/sh\n# ssh HOST COMMAND: COMMAND, here\nshift\nexec sh -c "$*"\n')
        os.chmod(os.path.join(work, "bin/ssh"), 0o755)
        os.symlink(os.path.join(o.source, "tests"), os.path.join(work, "tests"))
        for copy in ("i01f0005.pxf", "frame5.pxf", "examples/i01f0005.pxf", "data/frame5.pxf",
                     "data/run1042/frame5.pxf"):
            shutil.copyfile(sample, os.path.join(work, copy))
        sys.path.insert(0, os.path.join(o.source, "tests", "python"))
        import night
        for folder in ("night", "data/2026-11-30"):
            for frame in range(1, NIGHT + 1):
                night.write_frame(os.path.join(work, folder, f"frame{frame}.pxf"),
                                  {"frame number": str(frame)}, level=10 * frame)
        # A night sorted by kind, for the recipes that calibrate one.
        for folder, level in (("bias", 0), ("darks", 100), ("flats", 5000), ("lights", 2000)):
            os.makedirs(os.path.join(work, folder))
            for frame in range(1, NIGHT + 1):
                night.write_frame(os.path.join(work, folder, f"frame{frame}.pxf"),
                                  {"frame number": str(frame)}, level=level + frame)

    def environment(self, work):
        env = dict(os.environ)
        env["PATH"] = os.path.join(work, "bin") + os.pathsep + env.get("PATH", "")
        env["PYTHONPATH"] = self.options.python_dir
        env["TMPDIR"] = os.path.join(work, "tmp")
        env["HOME"] = work
        env["MPLBACKEND"] = "Agg"
        env["PYTHONDONTWRITEBYTECODE"] = "1"
        return env

    @staticmethod
    def placed(text, work):
        text = text.replace("/path/to/build", os.path.join(work, "build"))
        return re.sub(r"(?<![\w.])/data/", os.path.join(work, "data") + "/", text)

    def run(self, block):
        """None when the block ran as it should, else what went wrong."""
        with tempfile.TemporaryDirectory(prefix="pxf-example-") as work:
            self.make_folder(work)
            env = self.environment(work)
            kind = block.kind
            if kind == "c++":
                return self.run_cxx(block, work, env)
            if kind == "python":
                script = os.path.join(work, "example.py")
                with open(script, "w") as f:
                    f.write(self.placed("\n".join(block.lines), work) + "\n")
                return self.outcome(["/usr/bin/python3", script], work, env)
            if block.lines[0].startswith("$ "):
                return self.run_session(block, work, env)
            script = "set -e -o pipefail\n" + self.placed("\n".join(block.lines), work) + "\n"
            return self.outcome(["bash", "-c", script], work, env)

    @staticmethod
    def outcome(command, work, env, expect_status=True):
        done = subprocess.run(command, cwd=work, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=300, check=False)
        if expect_status and done.returncode != 0:
            return f"exit status {done.returncode}:\n" + done.stdout.decode(errors="replace")
        return None

    def run_cxx(self, block, work, env):
        o = self.options
        includes = [l for l in block.lines if l.startswith("#include")]
        if re.match(r"libpxf/\w+/include/", block.path):
            own = "#include <" + block.path.split("/include/", 1)[1] + ">"
            includes += [] if own in includes else [own]
        body = [l for l in block.lines if not l.startswith("#include")]
        standard = ["#include <cstdint>", "#include <iostream>", "#include <string>", "#include <vector>"]
        if any(re.match(r"int main\b", l) for l in body):
            text = standard + includes + body
        else:
            text = standard + includes + ["int main()", "{"] + ["    " + l for l in body] + ["    return 0;", "}"]
        source = os.path.join(work, "example.cpp")
        with open(source, "w") as f:
            f.write("\n".join(text) + "\n")
        built = subprocess.run([o.cxx, "-std=c++17", "-Wall", "-Wextra", "-Werror", "-Wno-unused-variable",
                                *(f"-I{os.path.join(o.source, 'libpxf', layer, 'include')}"
                                  for layer in LIBRARY_LAYERS), source,
                                o.library, o.f2c, "-pthread", "-o", os.path.join(work, "example")],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
        if built.returncode != 0:
            return "does not compile:\n" + built.stdout.decode(errors="replace")
        return self.outcome([os.path.join(work, "example")], work, env)

    def run_session(self, block, work, env):
        steps = []
        for line in block.lines:
            if line.startswith("$ "):
                steps.append((line[2:], []))
            else:
                steps[-1][1].append(line)
        for command, shown in steps:
            done = subprocess.run(["bash", "-c", self.placed(command, work)], cwd=work, env=env,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300, check=False)
            got = done.stdout.decode(errors="replace").splitlines()
            if not matches(shown, got):
                return f"$ {command}\nshows:\n" + "\n".join(shown) + "\nbut writes:\n" + "\n".join(got)
        return None


def matches(shown, got):
    """Whether the lines written are those shown, "..." for any lines."""
    if not shown:
        return not got
    if shown[0].strip() == "...":
        return any(matches(shown[1:], got[k:]) for k in range(len(got) + 1))
    return bool(got) and got[0].rstrip() == shown[0].rstrip() and matches(shown[1:], got[1:])


def main():
    parser = argparse.ArgumentParser()
    for name in ("--source", "--pxf", "--vorne-pxf", "--python-dir", "--library", "--f2c", "--cxx"):
        parser.add_argument(name, required=True)
    options = parser.parse_args()
    run = Run(options)
    failed = []
    for path, reader in sources(options.source):
        blocks = reader(options.source, path)
        if not blocks and not path.endswith((".py", ".h")):
            failed.append((path, "no example found: has the way blocks are written changed?"))
            print(f"{path}: FAILED: no example found")
        for block in blocks:
            if block.marker is not None:
                if block.marker == "output":
                    print(f"{block.where}: not run: output")
                    continue
                if block.marker.startswith("output of:"):
                    command = block.marker[len("output of:"):].strip()
                    problem = run.run(Block(block.path, block.line, [f"$ {command}"] + block.lines))
                    print(f"{block.where}: {'ok output of' if problem is None else 'FAILED output of'}: {command}")
                    if problem is not None:
                        failed.append((block.where, problem))
                    continue
                if block.marker.startswith("skip:") and block.marker[5:].strip():
                    print(f"{block.where}: not run: {block.marker[5:].strip()}")
                    continue
                problem = f'unknown marker "{block.marker}" (output, output of: COMMAND, or skip: REASON)'
            else:
                try:
                    problem = run.run(block)
                except subprocess.TimeoutExpired:
                    problem = "did not end within 300 seconds"
            if problem is None:
                print(f"{block.where}: ok {block.kind}")
            else:
                print(f"{block.where}: FAILED {block.kind}")
                failed.append((block.where, problem + "\nthe block:\n" + "\n".join(block.lines)))
    for where, problem in failed:
        print(f"\n{where}: {problem}")
    print(f"\n{len(failed)} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
