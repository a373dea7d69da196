/*
 * Starts a child program with its three standard streams on pipes and gathers what it prints and
 * how it ended. One thread feeds the input, a second reads the error stream and the caller reads
 * the output, so a full pipe on one stream does not stall the others.
 */
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace corvane::desktop::testing {

struct ProcessResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs a program with the given standard input and collects its output and exit code.
inline ProcessResult run_process(const std::vector<std::string>& argv,
                                 const std::string& input = "") {
  int in[2], out[2], err[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // A write end of the input pipe left open in the child would keep it from ever seeing end of
    // input.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the argument list by its null pointer.
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < input.size()) {
      // A write may take only part of the data, so the next one starts after the bytes already
      // sent.
      ssize_t n = ::write(in[1], input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(in[1]);
  });
  ProcessResult r;
  auto drain = [](int fd, std::string& into) {
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) into.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
  };
  std::thread err_reader([&] { drain(err[0], r.err); });
  drain(out[0], r.out);
  err_reader.join();
  writer.join();
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal gives 128 plus the signal's number, as shells do: SIGKILL (9)
  // becomes 137.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

#ifdef CORVANE_CLI_PATH
// Runs the command line program of this build with the given arguments.
inline ProcessResult run_cli(std::vector<std::string> args) {
  args.insert(args.begin(), CORVANE_CLI_PATH);
  return run_process(args);
}
#endif

}  // namespace corvane::desktop::testing
