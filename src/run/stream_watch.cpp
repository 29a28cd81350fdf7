/*
 * Tells from what the system reports about two open streams whether the first one's output can
 * wait. Windows and POSIX have separate versions that ask in the same order: the null device gives
 * true at once, anything else that is no disk file gives false, and only then is the other stream
 * compared by file identity.
 */
#include "run/stream_watch.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace {

#if defined(_WIN32)

HANDLE handle_of(std::FILE* stream) {
  const int descriptor = _fileno(stream);
  if (descriptor < 0) return INVALID_HANDLE_VALUE;
  return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
}

// The null device is a character device that is no console.
bool null_device(HANDLE handle) {
  DWORD mode = 0;
  return GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode) == 0;
}

bool disk_file(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info) {
  return GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) != 0;
}

// An index is unique only within its volume, so the volume serial number has to match as well.
bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
         a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

#else

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

#endif

}  // namespace

#if defined(_WIN32)

bool stream_unwatched(std::FILE* stream, std::FILE* other) {
  const HANDLE handle = handle_of(stream);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return false;
  if (null_device(handle)) return true;
  BY_HANDLE_FILE_INFORMATION file{};
  if (!disk_file(handle, file)) return false;
  const HANDLE other_handle = handle_of(other);
  BY_HANDLE_FILE_INFORMATION other_file{};
  // Without a handle the other stream has no file to share with this one.
  if (other_handle == INVALID_HANDLE_VALUE || other_handle == nullptr) return true;
  return !disk_file(other_handle, other_file) || !same_file(file, other_file);
}

#else

bool stream_unwatched(std::FILE* stream, std::FILE* other) {
  struct stat file{};
  struct stat other_file{};
  struct stat null_device{};
  if (fstat(fileno(stream), &file) != 0) return false;
  // Asked before the regular-file test, which the null device would fail as a character device.
  if (stat("/dev/null", &null_device) == 0 && same_file(file, null_device)) return true;
  if (!S_ISREG(file.st_mode)) return false;
  return fstat(fileno(other), &other_file) != 0 || !same_file(file, other_file);
}

#endif
