"""A program run with its standard error on a terminal, as a person at one
sees it: for the tests of progress lines, which only a terminal gets."""
import os
import subprocess


def run_with_stderr_on_terminal(args, **options):
    """Runs ARGS (options as subprocess.run's) with standard error on a new
    pseudo-terminal; gives the finished process and the bytes shown there."""
    leader, follower = os.openpty()
    try:
        done = subprocess.run(args, stderr=follower, **options)
        os.close(follower)
        follower = None
        shown = b""
        while True:
            try:
                chunk = os.read(leader, 4096)
            except OSError:  # EIO: the terminal's other side is closed and read
                break
            if not chunk:
                break
            shown += chunk
    finally:
        if follower is not None:
            os.close(follower)
        os.close(leader)
    return done, shown
