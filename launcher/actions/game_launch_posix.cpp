/*
 * Starts a program through posix_spawn: file actions set up its standard handles and directory,
 * attributes its signals, and both are destroyed whether or not the spawn succeeded.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <cerrno>

#include "launcher/actions/game_launch.h"

extern char** environ;

namespace launcher {

base::Result<> startDetached(const std::string& program, const std::vector<std::string>& args,
                             const std::string& workingDir) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Applies in the child only; the launcher's own directory stays unchanged.
  posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());
  std::vector<char*> argv;
  // The pointers borrow the strings of `program` and `args`, which outlive the spawn; it does not
  // write to them, so the casts are harmless.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The game starts with no signal blocked and every signal at its default
  // action, whatever this process has blocked (the interrupt watch blocks
  // SIGINT in every thread) or ignored.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // The actions of SIGKILL and SIGSTOP cannot be changed, so neither belongs in the set to reset.
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  // Without these flags the spawn would ignore the mask and the set given above.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int err = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number, so `err` is used and not errno.
  if (err != 0) return base::Fail(base::FromErrno(err, "start " + program));
  return {};
}

}  // namespace launcher
