// Replacing an output file safely: one run at a time per target (an
// advisory lock held from before an existing file is read until after the
// rename), a temporary file in the target's folder that nothing outlives,
// flushed to the disk before it is renamed over the target, which keeps
// its permission bits.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "run.h"

namespace {

// Enough numbers for the runs of one target that may live at once.
constexpr int TEMP_SLOTS = 100;

// The temporary and lock names come from a hash of the target's name, so
// they are short however long that is, and the same for every run.
uint64_t name_hash(const std::string& name) {
  uint64_t h = 0xcbf29ce484222325ULL;  // FNV-1a
  for (unsigned char c : name) h = (h ^ c) * 0x100000001b3ULL;
  return h;
}

void name_parts(OutputReplacement& r) {
  r.final = platform_final_path(r.target.c_str());
  size_t slash = r.final.find_last_of("/\\");
  r.folder = slash == std::string::npos ? std::string() : r.final.substr(0, slash + 1);
  char stem[32];
  snprintf(stem, sizeof stem, ".nebtool-%016" PRIx64, name_hash(r.final.substr(r.folder.size())));
  r.stem = r.folder + stem;
}

std::string slot_name(const OutputReplacement& r, int n) { return r.stem + "-" + std::to_string(n) + ".tmp"; }

// Under the lock every temporary file of this target but ours is a dead
// run's; the numbers are taken from 0 up, so the sweep stops at the first
// that is free.
void remove_dead_temps(const OutputReplacement& r) {
  for (int n = 0; n < TEMP_SLOTS; ++n) {
    if (platform_remove_if_unlocked(slot_name(r, n).c_str()) < 0 && errno == ENOENT) return;
  }
}

bool unnamed_allowed() {
  const char* off = getenv("NEBCSV_NO_TMPFILE");
  return off == nullptr || off[0] == '\0';
}

bool open_temp(OutputReplacement& r, bool named) {
  remove_dead_temps(r);
  if (!named && unnamed_allowed() && (r.file = FileHandle(platform_open_unnamed(r.folder.c_str()))))
    return true;
  for (int n = 0; n < TEMP_SLOTS; ++n) {
    r.temp = slot_name(r, n);
    if ((r.file = FileHandle(platform_create_locked(r.temp.c_str())))) return true;
    if (errno != EEXIST) break;
  }
  r.temp.clear();
  return false;
}

// The unnamed file gets the first free number as its name for the rename.
bool name_temp(OutputReplacement& r) {
  for (int n = 0; n < TEMP_SLOTS; ++n) {
    std::string name = slot_name(r, n);
    if (platform_link_unnamed(r.file.get(), name.c_str()) == 0) {
      r.temp = name;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool lock_target(OutputReplacement& r, const volatile sig_atomic_t* stop, const RunObserver* observer,
                 RunIssue& issue) {
  std::string lock_path = r.stem + ".lock";
  int got = platform_lock_output(r.final.c_str(), lock_path.c_str(), false, stop, r.lock);
  if (got == LOCK_BUSY) {
    if (observer != nullptr && observer->note != nullptr)
      observer->note(observer->context, "waiting for another run writing " + r.target);
    got = platform_lock_output(r.final.c_str(), lock_path.c_str(), true, stop, r.lock);
  }
  if (got == LOCK_TAKEN) return true;
  if (got == LOCK_STOPPED) return run_fail(issue, RunFault::STOPPED, "", "stopped", 0);
  int error = errno;
  // The lock file lies in the target's folder: a folder that is missing is
  // what the user needs to hear of.
  size_t slash = r.target.find_last_of("/\\");
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : r.target.substr(0, slash);
  if (error == ENOENT && platform_path_kind(folder.c_str()) == PATH_NONE)
    return run_fail(issue, RunFault::OUTPUT, r.target, "its folder " + folder + " does not exist", error);
  if (error == ENOTDIR)
    return run_fail(issue, RunFault::OUTPUT, r.target, "its folder " + folder + " is not a folder", error);
  return run_fail(issue, RunFault::OUTPUT, r.target,
                std::string("cannot take the lock for writing it: ") + strerror(error), error);
}

}  // namespace

bool begin_replacement(OutputReplacement& r, const char* target, const volatile sig_atomic_t* stop, bool named,
                       const RunObserver* observer, RunIssue& issue) {
  r = OutputReplacement{};
  r.target = target;
  name_parts(r);
  if (platform_path_kind(r.final.c_str()) == PATH_REGULAR && platform_may_write(r.final.c_str()) != 0) {
    int error = errno;
    return run_fail(issue, RunFault::OUTPUT, target, std::string("cannot be replaced: ") + strerror(error), error);
  }
  if (!lock_target(r, stop, observer, issue)) return false;
  if (!open_temp(r, named)) {
    int error = errno;
    platform_unlock_output(r.lock);
    return run_fail(issue, RunFault::OUTPUT, target,
                  std::string("cannot create the temporary file: ") + strerror(error), error);
  }
  return true;
}

bool commit_replacement(OutputReplacement& r, RunIssue& issue) {
  bool replacing = platform_path_kind(r.final.c_str()) == PATH_REGULAR;
  const char* why = nullptr;
  if (replacing && platform_copy_mode(r.file.get(), r.final.c_str()) != 0)
    why = "cannot be given the permissions of the file it replaces";
  else if (platform_sync_file(r.file.get()) != 0)
    why = "write failed";
  else if (r.temp.empty() && !name_temp(r))
    why = "cannot be replaced";
  int error = errno;
  if (!r.file.close() && why == nullptr) {
    why = "write failed";
    error = errno;
  }
  if (why == nullptr && platform_replace_file(r.temp.c_str(), r.final.c_str()) != 0) {
    why = "cannot be replaced";
    error = errno;
  }
  if (why != nullptr) {
    abandon_replacement(r);
    return run_fail(issue, RunFault::OUTPUT, r.target, std::string(why) + ": " + strerror(error), error);
  }
  // The new file is in place; a folder that cannot be flushed changes that
  // no more.
  platform_sync_folder(r.folder.c_str());
  r.temp.clear();
  platform_unlock_output(r.lock);
  return true;
}

void abandon_replacement(OutputReplacement& r) {
  r.file.close();
  if (!r.temp.empty()) platform_remove(r.temp.c_str());
  r.temp.clear();
  platform_unlock_output(r.lock);
}

// ------------------------------------------------------------ whole files

namespace {

bool write_all(FILE* file, const std::vector<uint8_t>& bytes) {
  return fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() && fflush(file) == 0;
}

// A device or a pipe: written as it is.
bool write_directly(const char* path, const std::vector<uint8_t>& bytes, RunIssue& issue) {
  FileHandle file(fopen(path, "wb"));
  if (!file) return run_fail(issue, RunFault::OUTPUT, path, std::string("cannot be created: ") + strerror(errno), errno);
  bool ok = write_all(file.get(), bytes);
  int error = ok ? 0 : errno;
  if (!file.close() && ok) ok = false, error = errno;
  if (ok) return true;
  return run_fail(issue, RunFault::OUTPUT, path, std::string("write failed: ") + strerror(error), error);
}

}  // namespace

bool replace_file(const char* path, const std::vector<uint8_t>& bytes, const volatile sig_atomic_t* stop,
                  const RunObserver* observer, RunIssue& issue) {
  auto stopped = [stop] { return stop != nullptr && *stop != 0; };
  if (platform_path_kind(path) == PATH_OTHER) {
    if (stopped()) return run_fail(issue, RunFault::STOPPED, "", "stopped", 0);
    return write_directly(path, bytes, issue);
  }
  OutputReplacement r;
  if (!begin_replacement(r, path, stop, false, observer, issue)) return false;
  if (!write_all(r.file.get(), bytes)) {
    int error = errno;
    abandon_replacement(r);
    return run_fail(issue, RunFault::OUTPUT, path, std::string("write failed: ") + strerror(error), error);
  }
  if (stopped()) {
    abandon_replacement(r);
    return run_fail(issue, RunFault::STOPPED, "", "stopped", 0);
  }
  return commit_replacement(r, issue);
}
