#include "support/os_files.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr int kMaxTemporaryTries = 100;

// ---- Held temporary names, read by the signal handler ----

// Room for any name a table handle holds, plus the temporary suffix.
constexpr std::size_t kHeldNameSize = FILENAME_MAX + 64;

// Repairs into new files run on several threads at once, each holding names
// of its own: taking and giving back an entry holds `held_lock`. The signal
// handler takes no lock (it may interrupt a thread that holds it): it reads
// an entry's flag, which is set only once the name is whole, and the name.
std::array<std::array<char, kHeldNameSize>, kHeldNames> held_names{};
std::array<std::atomic<int>, kHeldNames> held{};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the flags");
std::mutex held_lock;
bool handlers_installed = false;  // under held_lock

void remove_held_names() {
  for (int i = 0; i < kHeldNames; ++i) {
    const auto at = static_cast<std::size_t>(i);
    if (held[at].load(std::memory_order_acquire) == 0) continue;
#ifdef _WIN32
    _unlink(held_names[at].data());
#else
    unlink(held_names[at].data());
#endif
  }
}

// The longest name an entry of `directory` can have (the current directory
// when empty).
std::size_t entry_name_limit(const std::string& directory) {
#ifdef _WIN32
  (void)directory;
  return 255;  // counted in characters, never more than the name's bytes
#else
  errno = 0;
  const long limit = pathconf(directory.empty() ? "." : directory.c_str(), _PC_NAME_MAX);
  if (limit > 0) return static_cast<std::size_t>(limit);
  return errno == 0 ? SIZE_MAX : 255;  // no limit, or none to be learnt
#endif
}

std::size_t base_name_start(const std::string& path) {
#ifdef _WIN32
  const std::size_t separator = path.find_last_of("/\\:");
#else
  const std::size_t separator = path.rfind('/');
#endif
  return separator == std::string::npos ? 0 : separator + 1;
}

// "<final_name>.<pid>[.<attempt>].tmp" in the directory of `final_name`.
// Where that entry would be longer than the directory allows, the asked
// base name is cut (never inside a UTF-8 sequence) to make room for the
// suffix, and the whole is kept to what a path may hold, so the temporary
// name fits wherever the asked one does.
std::string temporary_name(const char* final_name, int attempt) {
#ifdef _WIN32
  const long pid = static_cast<long>(_getpid());
#else
  const long pid = static_cast<long>(getpid());
#endif
  // Appended piece by piece: g++ 12 at -O3 warns falsely (-Wrestrict) on
  // "." + std::to_string(...).
  std::string suffix(1, '.');
  suffix += std::to_string(pid);
  if (attempt > 0) {
    suffix += '.';
    suffix += std::to_string(attempt);
  }
  suffix += ".tmp";

  std::string name = final_name;
  const std::size_t base = base_name_start(name);
  const std::size_t entry_limit = entry_name_limit(name.substr(0, base));
  // Never longer than the asked name where that is already past the limit.
  const std::size_t path_limit = std::max<std::size_t>(FILENAME_MAX - 1, name.size());
  std::size_t keep = name.size();
  if (entry_limit >= suffix.size() && keep - base > entry_limit - suffix.size()) {
    keep = base + (entry_limit - suffix.size());
  }
  if (path_limit >= suffix.size()) keep = std::min(keep, path_limit - suffix.size());
  keep = std::max(keep, base);
  while (keep > base && keep < name.size() &&
         (static_cast<unsigned char>(name[keep]) & 0xC0U) == 0x80U) {
    --keep;
  }
  name.resize(keep);
  return name + suffix;
}

// The folder part of `name`, closing separator kept; empty for the current folder.
std::string folder_of(const char* name) {
  const std::string path = name;
  return path.substr(0, base_name_start(path));
}

bool same_entry_name(std::string_view a, std::string_view b) {
#ifdef _WIN32
  // Windows finds a file whatever the letter case of its name.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
#else
  return a == b;
#endif
}

// Whether `entry` is "<base>.<digits>.tmp" or "<base>.<digits>.<digits>.tmp",
// a name temporary_name() gives for `base` without cutting it.
bool is_temporary_of(std::string_view entry, std::string_view base) {
  constexpr std::string_view kTail = ".tmp";
  if (entry.size() <= base.size() + kTail.size() ||
      !same_entry_name(entry.substr(0, base.size()), base) || !entry.ends_with(kTail)) {
    return false;
  }
  const std::string_view numbers = entry.substr(base.size(), entry.size() - base.size() - kTail.size());
  int groups = 0;
  std::size_t at = 0;
  while (at < numbers.size()) {
    if (numbers[at] != '.') return false;
    const std::size_t digits = ++at;
    while (at < numbers.size() && numbers[at] >= '0' && numbers[at] <= '9') ++at;
    if (at == digits) return false;
    ++groups;
  }
  return groups == 1 || groups == 2;
}

bool is_held(const std::string& name) {
  const std::lock_guard<std::mutex> lock(held_lock);
  for (int i = 0; i < kHeldNames; ++i) {
    const auto at = static_cast<std::size_t>(i);
    if (held[at].load(std::memory_order_relaxed) != 0 && name == held_names[at].data()) {
      return true;
    }
  }
  return false;
}

}  // namespace

#ifdef _WIN32

// ---- Windows ----

namespace {

// The signal is handled once: the default action ends the process.
void remove_held_and_end(int signal_number) {
  remove_held_names();
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

void install_handlers() {
  for (const int signal_number : {SIGINT, SIGTERM, SIGBREAK}) {
    const auto previous = std::signal(signal_number, remove_held_and_end);
    if (previous == SIG_IGN) std::signal(signal_number, SIG_IGN);
  }
}

// The null device is a character device that is no console (a console, CON,
// would be read from the keyboard).
bool is_null_device(int fd) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  DWORD mode = 0;
  return GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode) == 0;
}

bool lock_exclusive(int fd, OsRefusal& why) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  OVERLAPPED whole{};
  if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                 MAXDWORD, &whole) != 0) {
    return true;
  }
  if (GetLastError() != ERROR_LOCK_VIOLATION) return true;  // no locks here: go on without
  why = OsRefusal::kLocked;
  return false;
}

}  // namespace

bool os_guard_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    const intptr_t handle = _get_osfhandle(fd);
    if (handle != -1 && handle != -2) continue;
    const int opened = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
    if (opened == -1) return false;
    if (opened != fd) {
      const int placed = _dup2(opened, fd);
      _close(opened);
      if (placed != 0) return false;
    }
  }
  // A stream whose handle was missing at start-up can stay tied to no
  // descriptor (number -2, as Wine's C runtime leaves it) once its
  // descriptor is open: it is tied to that descriptor again.
  const std::array<std::FILE*, 3> streams{stdin, stdout, stderr};
  for (int fd = 0; fd <= 2; ++fd) {
    std::FILE* stream = streams[static_cast<std::size_t>(fd)];
    if (_fileno(stream) >= 0) continue;
#if defined(_UCRT)
    if (std::freopen("NUL", fd == 0 ? "r" : "w", stream) == nullptr) return false;
#else
    stream->_file = fd;
#endif
  }
  return true;
}

std::FILE* os_open_existing(const char* name, bool update, OsRefusal& why) {
  why = OsRefusal::kFailed;
  const int fd = _open(name, (update ? _O_RDWR : _O_RDONLY) | _O_BINARY);
  if (fd == -1) return nullptr;
  struct _stat64 st{};
  if (_fstat64(fd, &st) != 0) {
    _close(fd);
    return nullptr;
  }
  const bool regular = (st.st_mode & _S_IFMT) == _S_IFREG;
  if (!regular && (st.st_mode & _S_IFMT) != _S_IFDIR && !is_null_device(fd)) {
    _close(fd);
    why = OsRefusal::kNotRegular;
    return nullptr;
  }
  if (update && regular && !lock_exclusive(fd, why)) {
    _close(fd);
    return nullptr;
  }
  std::FILE* stream = _fdopen(fd, update ? "r+b" : "rb");
  if (stream == nullptr) _close(fd);
  return stream;
}

bool os_name_taken(const char* name) {
  return GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES;
}

std::FILE* os_create_new(const char* name, OsRefusal& why) {
  why = OsRefusal::kFailed;
  const int fd = _open(name, _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd == -1) {
    if (errno == EEXIST) why = OsRefusal::kExists;
    return nullptr;
  }
  std::FILE* stream = _fdopen(fd, "r+b");
  if (stream == nullptr) {
    _close(fd);
    _unlink(name);
  }
  return stream;
}

bool os_rename_new(const char* temp_name, const char* final_name, OsRefusal& why) {
  why = OsRefusal::kFailed;
  // Without MOVEFILE_REPLACE_EXISTING an existing target is never replaced.
  if (MoveFileExA(temp_name, final_name, 0) != 0) return true;
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) why = OsRefusal::kExists;
  return false;
}

bool os_sync_file(std::FILE* stream) {
  if (std::fflush(stream) != 0) return false;
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  return FlushFileBuffers(handle) != 0;
}

bool os_sync_folder_of(const char* name) {
  (void)name;
  return true;
}

bool os_rename_replace(const char* temp_name, const char* final_name, OsRefusal& why) {
  why = OsRefusal::kFailed;
  // The names in the process's code page, as every other call here takes them.
  const auto wide = [](const char* name) {
    const int n = MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0);
    std::wstring w(n > 0 ? static_cast<std::size_t>(n) : 0, L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, name, -1, w.data(), n);
    if (!w.empty()) w.pop_back();
    return w;
  };
  const std::wstring from = wide(temp_name);
  const std::wstring to = wide(final_name);
  if (from.empty() || to.empty()) return false;
  return MoveFileExW(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool os_truncate(std::FILE* stream, int64_t size) {
  if (size < 0 || std::fflush(stream) != 0) return false;
  return _chsize_s(_fileno(stream), size) == 0;
}

int64_t os_file_size(std::FILE* stream) {
  struct _stat64 st{};
  if (_fstat64(_fileno(stream), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

int64_t os_read_at(std::FILE* stream, void* buffer, std::size_t n, int64_t offset) {
  if ((buffer == nullptr && n > 0) || offset < 0) return -1;
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  if (handle == INVALID_HANDLE_VALUE) return -1;
  auto* bytes = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < n) {
    const auto want = static_cast<DWORD>(std::min<std::size_t>(n - done, DWORD{1} << 30));
    const auto at = static_cast<uint64_t>(offset) + done;
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD got = 0;
    if (ReadFile(handle, bytes + done, want, &got, &where) == 0) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return done == 0 ? -1 : static_cast<int64_t>(done);
    }
    if (got == 0) break;
    done += got;
  }
  return static_cast<int64_t>(done);
}

bool os_is_directory(std::FILE* stream) {
  struct _stat64 st{};
  return _fstat64(_fileno(stream), &st) == 0 && (st.st_mode & _S_IFDIR) != 0;
}

int os_remove_leftover_temporaries(const char* final_name) {
  const std::string folder = folder_of(final_name);
  const std::string base = std::string(final_name).substr(folder.size());
  WIN32_FIND_DATAA found{};
  const HANDLE search = FindFirstFileA((folder + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : -1;
  int removed = 0;
  bool failed = false;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    if (!is_temporary_of(found.cFileName, base)) continue;
    const std::string path = folder + found.cFileName;
    if (is_held(path)) continue;
    if (_unlink(path.c_str()) == 0) {
      ++removed;
    } else {
      failed = true;
    }
  } while (FindNextFileA(search, &found) != 0);
  FindClose(search);
  return failed ? -1 : removed;
}

#else

// ---- POSIX ----

namespace {

// Installed with SA_RESETHAND and SA_NODEFER, so the raise meets the
// default action. unlink and raise are async-signal-safe.
void remove_held_and_end(int signal_number) {
  remove_held_names();
  raise(signal_number);
}

// SIGXFSZ: a write beyond the file size limit (ulimit -f) where the signal
// is not ignored.
void install_handlers() {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) {
    struct sigaction previous{};
    if (sigaction(signal_number, nullptr, &previous) != 0) continue;
    if (previous.sa_handler == SIG_IGN) continue;  // ignored by whoever started us: stays so
    struct sigaction action{};
    action.sa_handler = remove_held_and_end;
    sigemptyset(&action.sa_mask);
    action.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
    sigaction(signal_number, &action, nullptr);
  }
}

bool is_null_device(const struct stat& st) {
  struct stat null_device{};
  return S_ISCHR(st.st_mode) && stat("/dev/null", &null_device) == 0 &&
         S_ISCHR(null_device.st_mode) && st.st_rdev == null_device.st_rdev;
}

bool lock_refused(int error) { return error == EACCES || error == EAGAIN; }

// A write lock over the whole file, never waiting. Open file description
// locks belong to this open alone, so no other open or close of the same
// file in the process drops them; kernels without them get the process-wide
// kind. Where the file system has no locks (ENOLCK, EOPNOTSUPP, ...) the
// file is used without one.
bool lock_exclusive(int fd, OsRefusal& why) {
  struct flock whole{};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
#ifdef F_OFD_SETLK
  if (fcntl(fd, F_OFD_SETLK, &whole) == 0) return true;
  const int ofd_error = errno;
  if (lock_refused(ofd_error)) {
    why = OsRefusal::kLocked;
    return false;
  }
  if (ofd_error != EINVAL) return true;
#endif
  if (fcntl(fd, F_SETLK, &whole) == 0 || !lock_refused(errno)) return true;
  why = OsRefusal::kLocked;
  return false;
}

bool clear_nonblocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags != -1 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// The platform's rename that fails where the target exists; false with
// `unsupported` set where the file system lacks it.
bool rename_noreplace(const char* temp_name, const char* final_name, bool& unsupported) {
  unsupported = true;
#if defined(__linux__) && defined(RENAME_NOREPLACE)
  if (renameat2(AT_FDCWD, temp_name, AT_FDCWD, final_name, RENAME_NOREPLACE) == 0) return true;
  unsupported = errno == EINVAL || errno == ENOSYS || errno == ENOTSUP;
#else
  (void)temp_name;
  (void)final_name;
#endif
  return false;
}

}  // namespace

bool os_guard_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor: this one, as those below it are open.
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened == -1) return false;
    if (opened != fd) {
      const int placed = dup2(opened, fd);
      close(opened);
      if (placed != fd) return false;
    }
  }
  return true;
}

std::FILE* os_open_existing(const char* name, bool update, OsRefusal& why) {
  why = OsRefusal::kFailed;
  const int fd = open(name, (update ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
  if (fd == -1) return nullptr;
  struct stat st{};
  if (fstat(fd, &st) != 0 || !clear_nonblocking(fd)) {
    close(fd);
    return nullptr;
  }
  const bool regular = S_ISREG(st.st_mode);
  if (!regular && !S_ISDIR(st.st_mode) && !is_null_device(st)) {
    close(fd);
    why = OsRefusal::kNotRegular;
    return nullptr;
  }
  if (update && regular && !lock_exclusive(fd, why)) {
    close(fd);
    return nullptr;
  }
  std::FILE* stream = fdopen(fd, update ? "r+b" : "rb");
  if (stream == nullptr) close(fd);
  return stream;
}

bool os_name_taken(const char* name) {
  struct stat st{};
  return lstat(name, &st) == 0;
}

std::FILE* os_create_new(const char* name, OsRefusal& why) {
  why = OsRefusal::kFailed;
  constexpr mode_t kEveryoneMayReadAndWrite = 0666;  // the umask takes its part off
  const int fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      kEveryoneMayReadAndWrite);
  if (fd == -1) {
    if (errno == EEXIST) why = OsRefusal::kExists;
    return nullptr;
  }
  std::FILE* stream = fdopen(fd, "r+b");
  if (stream == nullptr) {
    close(fd);
    unlink(name);
  }
  return stream;
}

bool os_rename_new(const char* temp_name, const char* final_name, OsRefusal& why) {
  why = OsRefusal::kFailed;
  bool unsupported = false;
  if (rename_noreplace(temp_name, final_name, unsupported)) return true;
  if (!unsupported) {
    if (errno == EEXIST) why = OsRefusal::kExists;
    return false;
  }
  // A second name for the file, then the temporary one goes: link() fails
  // where anything exists under the new name.
  if (link(temp_name, final_name) == 0) {
    unlink(temp_name);
    return true;
  }
  if (errno == EEXIST) {
    why = OsRefusal::kExists;
    return false;
  }
  if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) return false;
  // File systems with neither: the target is looked for just before the rename.
  if (os_name_taken(final_name)) {
    why = OsRefusal::kExists;
    return false;
  }
  return std::rename(temp_name, final_name) == 0;
}

bool os_sync_file(std::FILE* stream) {
  if (std::fflush(stream) != 0) return false;
  int result = 0;
  do {
    result = fsync(fileno(stream));
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

bool os_sync_folder_of(const char* name) {
  const std::string folder = folder_of(name);
  const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd == -1) return false;
  int result = 0;
  do {
    result = fsync(fd);
  } while (result != 0 && errno == EINTR);
  const int error = errno;
  close(fd);
  // Some file systems cannot sync a folder, and say so; that is no failure.
  return result == 0 || error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP;
}

bool os_rename_replace(const char* temp_name, const char* final_name, OsRefusal& why) {
  why = OsRefusal::kFailed;
  return std::rename(temp_name, final_name) == 0;
}

bool os_truncate(std::FILE* stream, int64_t size) {
  if (size < 0 || std::fflush(stream) != 0) return false;
  int result = 0;
  do {
    result = ftruncate(fileno(stream), static_cast<off_t>(size));
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

int64_t os_file_size(std::FILE* stream) {
  struct stat st{};
  if (fstat(fileno(stream), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

int64_t os_read_at(std::FILE* stream, void* buffer, std::size_t n, int64_t offset) {
  if ((buffer == nullptr && n > 0) || offset < 0) return -1;
  const int fd = fileno(stream);
  auto* bytes = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = pread(fd, bytes + done, n - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return done == 0 ? -1 : static_cast<int64_t>(done);
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<int64_t>(done);
}

bool os_is_directory(std::FILE* stream) {
  struct stat st{};
  return fstat(fileno(stream), &st) == 0 && S_ISDIR(st.st_mode);
}

int os_remove_leftover_temporaries(const char* final_name) {
  const std::string folder = folder_of(final_name);
  const std::string base = std::string(final_name).substr(folder.size());
  DIR* listing = opendir(folder.empty() ? "." : folder.c_str());
  if (listing == nullptr) return -1;
  int removed = 0;
  bool failed = false;
  while (const dirent* entry = readdir(listing)) {
    if (!is_temporary_of(entry->d_name, base)) continue;
    const std::string path = folder + entry->d_name;
    struct stat st{};
    if (is_held(path) || lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (unlink(path.c_str()) == 0) {
      ++removed;
    } else if (errno != ENOENT) {
      failed = true;
    }
  }
  closedir(listing);
  return failed ? -1 : removed;
}

#endif

std::FILE* os_create_temporary(const char* final_name, std::string& temp_name, OsRefusal& why) {
  why = OsRefusal::kFailed;
  for (int attempt = 0; attempt < kMaxTemporaryTries; ++attempt) {
    std::string name = temporary_name(final_name, attempt);
    if (name.size() >= kHeldNameSize) return nullptr;
    std::FILE* stream = os_create_new(name.c_str(), why);
    if (stream == nullptr && why == OsRefusal::kExists) continue;  // left by an earlier run
    if (stream == nullptr) return nullptr;
    if (!os_hold_temporary(name.c_str())) {
      std::fclose(stream);
      std::remove(name.c_str());
      why = OsRefusal::kFailed;
      return nullptr;
    }
    temp_name = std::move(name);
    return stream;
  }
  why = OsRefusal::kFailed;
  return nullptr;
}

bool os_hold_temporary(const char* name) {
  const std::size_t length = std::strlen(name);
  if (length >= kHeldNameSize) return false;
  const std::lock_guard<std::mutex> lock(held_lock);
  for (int i = 0; i < kHeldNames; ++i) {
    const auto at = static_cast<std::size_t>(i);
    if (held[at].load(std::memory_order_relaxed) != 0) continue;
    std::memcpy(held_names[at].data(), name, length + 1);
    held[at].store(1, std::memory_order_release);  // only now may a handler read the name
    if (!handlers_installed) {
      install_handlers();
      handlers_installed = true;
    }
    return true;
  }
  return false;
}

// One entry only: two threads never hold one name (each new file's
// temporary name is its own), and a name held twice is given back twice.
void os_release_temporary(const char* name) {
  const std::lock_guard<std::mutex> lock(held_lock);
  for (int i = 0; i < kHeldNames; ++i) {
    const auto at = static_cast<std::size_t>(i);
    if (held[at].load(std::memory_order_relaxed) != 0 &&
        std::strcmp(held_names[at].data(), name) == 0) {
      held[at].store(0, std::memory_order_release);
      return;
    }
  }
}
