/*
 * Spawns a child with a rebuilt environment and redirected streams, and reaps it once. The state
 * the methods share is pid: positive while the child is unreaped, -1 once stop or hasEnded has
 * collected it, so later calls of either do nothing.
 */
#include "started_program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <stdexcept>
#include <vector>

extern char** environ;

namespace tarnwick::testing {

StartedProgram::StartedProgram(const std::string& binary, const EnvironmentChanges& changes,
                               const std::string& stderrPath,
                               const std::vector<std::string>& arguments) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    size_t eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // Removed before the changes are applied, so a test can still set one of them by naming it.
  env.erase("DISPLAY");
  env.erase("WAYLAND_DISPLAY");
  env.erase("DBUS_SESSION_BUS_ADDRESS");
  for (const auto& [name, value] : changes) {
    if (value) {
      env[name] = *value;
    } else {
      env.erase(name);
    }
  }
  std::vector<std::string> entries;
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  // These pointers lead into the strings of entries, which must stay unchanged until posix_spawn
  // returns.
  std::vector<char*> envp;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input is at its end at once; standard output stays the test's own.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  std::vector<std::string> words = {binary};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  int rc = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("could not start " + binary);
}

StartedProgram::~StartedProgram() { stop(); }

void StartedProgram::stop() {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

bool StartedProgram::hasEnded() {
  if (pid <= 0) return true;
  // waitpid gives 0 while the child runs. Once it is reaped its number may be reused, so pid is
  // cleared.
  if (::waitpid(pid, nullptr, WNOHANG) != pid) return false;
  pid = -1;
  return true;
}

}  // namespace tarnwick::testing
