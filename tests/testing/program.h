// Runs a built program of this project as a child process, for end-to-end
// tests: arguments and environment are given exactly, standard output and
// standard error are collected whole.
#ifndef VELDER_TESTS_TESTING_PROGRAM_H_
#define VELDER_TESTS_TESTING_PROGRAM_H_

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace testing_program {

struct Outcome {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out, err;
};

// The path of a program under the build tree, e.g. "cmd/velder/velder".
// CTest sets VELDER_BUILD_DIR; run by hand, the test binary's own place
// <build>/tests/<dir>/ is used.
inline std::filesystem::path BuiltProgram(const std::string& rel) {
  if (const char* dir = std::getenv("VELDER_BUILD_DIR"); dir != nullptr && *dir != '\0') {
    return std::filesystem::path(dir) / rel;
  }
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "../.." / rel;
}

inline std::string Slurp(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Runs `program args...` with exactly the environment `env` and waits.
inline Outcome Run(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env) {
  char dir_template[] = "/tmp/velder_program.XXXXXX";
  const std::filesystem::path dir = mkdtemp(dir_template);
  const std::string out = dir / "out", err = dir / "err";

  std::vector<std::string> vars;
  for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::vector<std::string> argvs = {program.string()};
  argvs.insert(argvs.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvs) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  Outcome r;
  pid_t pid = 0;
  if (posix_spawn(&pid, argvs[0].c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  r.out = Slurp(out);
  r.err = Slurp(err);
  std::filesystem::remove_all(dir);
  return r;
}

// The lines of a log text with the "2024/05/01 10:00:00 " prefix removed.
inline std::vector<std::string> LogMessages(const std::string& log) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line.size() >= 20 ? line.substr(20) : line);
  }
  return lines;
}

}  // namespace testing_program

#endif  // VELDER_TESTS_TESTING_PROGRAM_H_
