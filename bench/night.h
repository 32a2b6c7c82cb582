// A night of files for the benchmarks of pxf: a directory of 10,000 PXF
// files, each a 37-line header extended (sparse) to the size of two
// 600 x 600 u16 images; and a timed run of pxf on them.
#pragma once

#include "pxf_fixture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char **environ;

constexpr int file_count = 10000;
constexpr int side = 600;
constexpr off_t file_size = 4100 + 2 * side * side * 2;

struct Night {
    fixture::TempDir dir;
    Night()
    {
        auto lines = fixture::with_value(fixture::default_lines(), 11, std::to_string(side));
        lines = fixture::with_value(lines, 12, std::to_string(side));
        const std::string header = fixture::header(lines);
        char name[32];
        for (int i = 0; i < file_count; ++i) {
            std::snprintf(name, sizeof name, "f%05d.pxf", i);
            const std::string path = dir.file(name);
            fixture::write_file(path, header);
            if (truncate(path.c_str(), file_size) != 0)
                std::perror(path.c_str());
        }
    }
};

inline const Night &night()
{
    static const Night files;
    return files;
}

// The seconds that pxf with these arguments takes, its output dropped; the
// benchmark ends when it fails.
inline double seconds_of_pxf(std::vector<std::string> args)
{
    args.insert(args.begin(), PXF);
    std::vector<char *> argv;
    for (std::string &word : args)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    int status = 0;
    if (posix_spawn(&pid, PXF, &actions, nullptr, argv.data(), environ) != 0
        || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string shown = "pxf";
        for (std::size_t i = 1; i < args.size(); ++i)
            shown += " " + args[i];
        std::fprintf(stderr, "%s failed\n", shown.c_str());
        std::exit(1);
    }
    const auto end = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&actions);
    return std::chrono::duration<double>(end - start).count();
}
