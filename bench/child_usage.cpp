// child_usage DIR PROGRAM: runs PROGRAM in DIR with standard output to
// /dev/null and prints the peak resident memory (kB) and the page faults of
// that run, as wait4 reports them.
//
// A child's peak counts the memory of the process it was started from, up
// to its exec: started from the benchmark, every program would show the
// benchmark's peak.  This starter is linked statically and stays far
// smaller than any program it runs, so the peak it prints is the program's.
#include <cstdio>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char **environ;

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: child_usage DIR PROGRAM\n");
        return 2;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, argv[1]);
    char *child_argv[] = {argv[2], nullptr};
    pid_t pid;
    int status = 0;
    struct rusage usage = {};
    if (posix_spawn(&pid, argv[2], &actions, nullptr, child_argv, environ) != 0
        || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "child_usage: %s failed\n", argv[2]);
        return 1;
    }
    std::printf("%ld %ld\n", usage.ru_maxrss, usage.ru_minflt);
    return 0;
}
