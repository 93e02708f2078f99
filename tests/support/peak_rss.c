/* Runs a program and writes its peak resident size, as the kernel counts it
 * for that process (ru_maxrss of wait4, in KB), to a file:
 *
 *     vorl_peak_rss PEAK_FILE PROGRAM [ARGUMENTS...]
 *
 * The tests run the program through this small process rather than straight
 * from the test process: a process forked from the large test process starts
 * with the test process's pages counted in its peak, while one forked from
 * here starts with the few pages of this one. The exit status is the
 * program's; a program ended by a signal ends this process by the same
 * signal. Standard input and output, the folder and the environment are
 * passed on as they are. */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s PEAK_FILE PROGRAM [ARGUMENTS...]\n", argv[0]);
    return 127;
  }
  pid_t pid = fork();
  if (pid < 0) {
    perror("fork");
    return 127;
  }
  if (pid == 0) {
    execv(argv[2], argv + 2);
    perror("execv");
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) < 0) {
    perror("wait4");
    return 127;
  }
  FILE* f = fopen(argv[1], "w");
  if (f) {
    fprintf(f, "%ld\n", usage.ru_maxrss);
    fclose(f);
  }
  if (WIFSIGNALED(status)) {
    signal(WTERMSIG(status), SIG_DFL);
    raise(WTERMSIG(status));
    return 128 + WTERMSIG(status);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 127;
}
