// A reader that stopped reading: runs COMMAND with its standard output into a
// pipe of one page that this process holds open and never reads, so that
// the command soon blocks writing, as under a stalled journal. Prints the
// command's pid on its first line at once; once the command has ended,
// prints "exit N" or "signal N" and ends with status 0.
//
//   blocked_output COMMAND [ARGS...]
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: blocked_output COMMAND [ARGS...]\n");
        return 2;
    }
    int ends[2];
    if (pipe(ends) != 0) {
        std::perror("blocked_output: pipe");
        return 1;
    }
    fcntl(ends[1], F_SETPIPE_SZ, 4096);
    const pid_t child = fork();
    if (child < 0) {
        std::perror("blocked_output: fork");
        return 1;
    }
    if (child == 0) {
        dup2(ends[1], STDOUT_FILENO);
        close(ends[0]);
        close(ends[1]);
        execvp(argv[1], argv + 1);
        std::perror("blocked_output: exec");
        _exit(127);
    }
    close(ends[1]);
    std::printf("%d\n", static_cast<int>(child));
    std::fflush(stdout);
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    if (WIFEXITED(status)) {
        std::printf("exit %d\n", WEXITSTATUS(status));
    } else {
        std::printf("signal %d\n", WTERMSIG(status));
    }
    return 0;
}
