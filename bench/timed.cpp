// timed REPORT COMMAND [ARG...]: runs COMMAND with this program's standard streams, then writes
// to REPORT its wall-clock time in seconds and its peak resident memory in KiB, and exits with
// its status. A shell's `time` or /usr/bin/time adds a process and a dynamic start of its own to
// every figure, milliseconds that a program of a hundred milliseconds cannot hide; here the clock
// is read right around posix_spawn and wait4.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>

extern char** environ;

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: timed REPORT COMMAND [ARG...]\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (const int error = posix_spawnp(&pid, argv[2], nullptr, nullptr, argv + 2, environ); error != 0) {
        std::fprintf(stderr, "timed: cannot run %s\n", argv[2]);
        return 127;
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) {
        std::perror("timed: wait4");
        return 127;
    }
    const std::chrono::duration<double> secs = std::chrono::steady_clock::now() - start;
    std::FILE* report = std::fopen(argv[1], "w");
    if (report == nullptr) {
        std::perror("timed: the report");
        return 127;
    }
    std::fprintf(report, "%.6f %ld\n", secs.count(), usage.ru_maxrss);
    std::fclose(report);
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
