#include "support/file_slots.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <new>
#include <utility>
#include <vector>

#include "support/stream_position.h"

namespace {

constexpr int16_t kAccessBits = 0x07;
constexpr char kPredefinedName = ' ';  // the name of every predefined slot

// A parked temporary file (fs_park): its temporary name, and once it was
// given one, its name.
struct ParkedFile {
  std::string temp_name;
  std::string name;
  bool named = false;
  bool live = true;  // neither removed nor released
};

// Several tables may be checked at once, each on a thread of its own: every
// call that takes, frees or counts slots holds `lock` for its whole length, so
// that two threads never take the same free slot. A slot then belongs to the
// thread that took it, and its transfers need no lock.
struct SlotTable {
  std::array<std::unique_ptr<FileSlot>, kSlotCount> slots;
  // The streams each thread has open, beside the predefined ones: the limit
  // is each thread's, so that tables checked at once never take another's
  // share. A stream counts for the thread that opened it, wherever it closes.
  std::map<std::thread::id, int16_t> own_streams;
  std::mutex lock;
  // Parked files, of any thread, under `lock` as the slots are.
  std::vector<ParkedFile> parked;

  // Out of line, so that slot_table(), on every transfer's path, stays small
  // enough to inline.
  [[gnu::noinline]] SlotTable() {
    const std::array<std::FILE*, kPredefinedSlots> standard{stdin, stdout, stderr, nullptr,
                                                            nullptr};
    for (std::size_t i = 0; i < standard.size(); ++i) {
      auto slot = std::make_unique<FileSlot>();
      slot->name.push_back(kPredefinedName);
      slot->stream = standard[i];
      slot->in_use = 2;
      // The auxiliary and printer slots stay reserved but hold no stream here.
      slot->stream_open = standard[i] != nullptr ? 1 : 0;
      slots[i] = std::move(slot);
    }
  }

  // Static destruction runs before the C library flushes its streams at exit,
  // so streams still open would be flushed from freed buffers: close them now.
  // A temporary file never committed goes with them, whatever ended the run.
  ~SlotTable() {
    for (int16_t i = kPredefinedSlots; i < kSlotCount; ++i) {
      FileSlot* slot = slots[static_cast<std::size_t>(i)].get();
      if (slot == nullptr) continue;
      if (slot->stream_open != 0) std::fclose(slot->stream);
      if (slot->in_use != 0 && !slot->final_name.empty()) discard_temporary(*slot);
    }
    // A set of new files never released was never complete.
    for (ParkedFile& file : parked) discard_parked(file);
  }

  static void discard_parked(ParkedFile& file) {
    if (!file.live) return;
    const std::string& name = file.named ? file.name : file.temp_name;
    std::remove(name.c_str());
    os_release_temporary(name.c_str());
    file.live = false;
  }

  static void discard_temporary(FileSlot& slot) {
    std::remove(slot.name.c_str());
    os_release_temporary(slot.name.c_str());
    std::string().swap(slot.final_name);
  }

  SlotTable(const SlotTable&) = delete;
  SlotTable& operator=(const SlotTable&) = delete;
};

SlotTable& slot_table() {
  static SlotTable table;
  return table;
}

// Why the calling thread's last open, creation or commit failed: another
// thread's open must not change what this one is told.
thread_local OsRefusal last_refusal = OsRefusal::kNone;

using SlotLock = std::lock_guard<std::mutex>;

// The record of an open slot, or nullptr for a number that is out of range or free.
FileSlot* slot_in_use(int16_t slot) {
  if (slot < 0 || slot >= kSlotCount) return nullptr;
  FileSlot* record = slot_table().slots[static_cast<std::size_t>(slot)].get();
  if (record == nullptr || record->in_use == 0) return nullptr;
  return record;
}

// As slot_in_use(), and the slot must hold a stream.
FileSlot* slot_with_stream(int16_t slot) {
  FileSlot* record = slot_in_use(slot);
  if (record == nullptr || record->stream == nullptr) return nullptr;
  return record;
}

// First slot never used or free again; -1 when all are taken.
int16_t find_free_slot() {
  for (int16_t i = 0; i < kSlotCount; ++i) {
    const FileSlot* record = slot_table().slots[static_cast<std::size_t>(i)].get();
    if (record == nullptr || record->in_use == 0) return i;
  }
  return -1;
}

FileSlot* make_slot_record(int16_t slot) {
  auto& entry = slot_table().slots[static_cast<std::size_t>(slot)];
  if (entry == nullptr) {
    try {
      auto record = std::make_unique<FileSlot>();
      record->buffer = std::make_unique_for_overwrite<StreamBuffer>();
      entry = std::move(record);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  return entry.get();
}

bool store_name(FileSlot& record, const char* name) {
  try {
    record.name = name;
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void release_name(FileSlot& record) {
  std::string().swap(record.name);
}

// A stream opened only for writing, or only for reading, is refused the other
// transfer by its mode bits: the Microsoft runtime's fread on a write-only
// stream gives 0 without an error, which would read as the end of the file.
// The predefined slots (mode 0) are left to their streams.
bool may_read(const FileSlot& record) {
  return (record.mode & kAccessBits) != FS_WRITE;
}

bool may_write(const FileSlot& record) {
  return (record.mode & kAccessBits) != FS_READ;
}

// A transfer moves the kept position on by what it moved; -1 stays unknown.
int64_t advanced_position(int64_t position, std::size_t count) {
  if (position < 0) return -1;
  return position + static_cast<int64_t>(count);
}

bool seek_origin(int16_t origin, int& whence) {
  switch (origin) {
    case 0:
      whence = SEEK_SET;
      return true;
    case 1:
      whence = SEEK_CUR;
      return true;
    case 2:
      whence = SEEK_END;
      return true;
    default:
      return false;
  }
}

// A stream is used only by the thread that holds its slot, so the stream's
// lock buys nothing; with glibc the unlocked forms skip it. Elsewhere the standard calls serve.
std::size_t stream_read(void* buffer, std::size_t n, std::FILE* stream) {
#if defined(__GLIBC__)
  return fread_unlocked(buffer, 1, n, stream);
#else
  return std::fread(buffer, 1, n, stream);
#endif
}

std::size_t stream_write(const void* buffer, std::size_t n, std::FILE* stream) {
#if defined(__GLIBC__)
  return fwrite_unlocked(buffer, 1, n, stream);
#else
  return std::fwrite(buffer, 1, n, stream);
#endif
}

bool stream_failed(std::FILE* stream) {
#if defined(__GLIBC__)
  return ferror_unlocked(stream) != 0;
#else
  return std::ferror(stream) != 0;
#endif
}


// FS_READ and FS_UPDATE go through the careful open; FS_WRITE, which empties
// or creates the named file as asked, is the plain stream open.
std::FILE* open_stream(const char* name, int16_t mode, const std::array<char, 4>& open_mode,
                       OsRefusal& why) {
  const int16_t access = mode & kAccessBits;
  if (access == FS_WRITE) {
    why = OsRefusal::kFailed;
    std::FILE* stream = std::fopen(name, open_mode.data());
    if (stream != nullptr) why = OsRefusal::kNone;
    return stream;
  }
  std::FILE* stream = os_open_existing(name, access == FS_UPDATE, why);
  if (stream != nullptr) why = OsRefusal::kNone;
  return stream;
}

// The streams the calling thread has open, the predefined ones included.
// The table's lock is held.
int16_t thread_open_count() {
  const SlotTable& table = slot_table();
  const auto found = table.own_streams.find(std::this_thread::get_id());
  const int16_t own = found != table.own_streams.end() ? found->second : int16_t{0};
  return static_cast<int16_t>(kPredefinedSlots + own);
}

void take_stream(FileSlot& record, std::FILE* stream) {
  // Without the larger buffer the stream still works with its own.
  std::setvbuf(stream, record.buffer->bytes.data(), _IOFBF, record.buffer->bytes.size());
  record.stream = stream;
  record.stream_open = 1;
  record.in_use = 1;
  record.position = 0;
  record.owner = std::this_thread::get_id();
  // The thread's entry exists already: the limit was judged through it.
  int16_t& own = slot_table().own_streams[record.owner];
  own = static_cast<int16_t>(own + 1);
}

void free_slot(FileSlot& record) {
  record.stream = nullptr;
  record.in_use = 0;
  release_name(record);
  SlotTable& table = slot_table();
  const auto found = table.own_streams.find(record.owner);
  if (found == table.own_streams.end()) return;
  found->second = static_cast<int16_t>(found->second - 1);
  if (found->second <= 0) table.own_streams.erase(found);
}

// Whether the calling thread may open one stream more. Makes the thread's
// entry, so that taking the stream then allocates nothing.
bool stream_allowed() {
  if (thread_open_count() >= kMaxOpenStreams) return false;
  try {
    slot_table().own_streams.try_emplace(std::this_thread::get_id(), int16_t{0});
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// A new file under `name`, or under a temporary name beside `final_name`.
int16_t create_slot(const char* name, const char* final_name) {
  SlotTable& table = slot_table();
  const SlotLock held(table.lock);
  last_refusal = OsRefusal::kFailed;
  if (name == nullptr && final_name == nullptr) return -1;
  const int16_t slot = find_free_slot();
  if (slot < 0 || !stream_allowed()) return -1;
  FileSlot* record = make_slot_record(slot);
  if (record == nullptr) return -1;
  std::string temp_name;
  std::FILE* stream = nullptr;
  try {
    record->final_name = final_name != nullptr ? final_name : "";
    stream = final_name != nullptr ? os_create_temporary(final_name, temp_name, last_refusal)
                                   : os_create_new(name, last_refusal);
    if (stream != nullptr) record->name = final_name != nullptr ? temp_name : name;
  } catch (const std::bad_alloc&) {
    if (stream != nullptr) {
      std::fclose(stream);
      std::remove(temp_name.empty() ? name : temp_name.c_str());
      if (!temp_name.empty()) os_release_temporary(temp_name.c_str());
    }
    stream = nullptr;
    last_refusal = OsRefusal::kFailed;
  }
  if (stream == nullptr) {
    std::string().swap(record->final_name);
    release_name(*record);
    return -1;
  }
  record->mode = FS_UPDATE | FS_BINARY;
  last_refusal = OsRefusal::kNone;
  take_stream(*record, stream);
  return slot;
}
}  // namespace

bool fs_mode_text(int16_t mode, std::array<char, 4>& out) {
  out.fill('\0');
  std::size_t length = 0;
  switch (mode & kAccessBits) {
    case FS_READ:
      out[length++] = 'r';
      break;
    case FS_WRITE:
      out[length++] = 'w';
      break;
    case FS_UPDATE:
      out[length++] = 'r';
      out[length++] = '+';
      break;
    default:
      return false;
  }
  out[length] = (mode & FS_BINARY) != 0 ? 'b' : 't';
  return true;
}

int16_t fs_open(const char* name, int16_t mode) {
  SlotTable& table = slot_table();
  const SlotLock held(table.lock);
  last_refusal = OsRefusal::kFailed;
  if (name == nullptr) return -1;
  const int16_t slot = find_free_slot();
  if (slot < 0) return -1;
  FileSlot* record = make_slot_record(slot);
  if (record == nullptr || !store_name(*record, name)) return -1;
  record->mode = mode;
  std::array<char, 4> open_mode{};
  if (!fs_mode_text(mode, open_mode) || !stream_allowed()) {
    release_name(*record);
    return -1;
  }
  std::FILE* stream = open_stream(record->name.c_str(), mode, open_mode, last_refusal);
  if (stream == nullptr) {
    release_name(*record);
    return -1;
  }
  take_stream(*record, stream);
  return slot;
}

int16_t fs_create_new(const char* name) {
  return create_slot(name, nullptr);
}

int16_t fs_create_temporary(const char* final_name) {
  return create_slot(nullptr, final_name);
}

namespace {

int16_t commit(int16_t slot, bool hold_final) {
  SlotTable& table = slot_table();
  const SlotLock lock(table.lock);
  FileSlot* record = slot_in_use(slot);
  last_refusal = OsRefusal::kFailed;
  if (slot < kPredefinedSlots || record == nullptr || record->final_name.empty()) return -1;
  const int closed = std::fclose(record->stream);
  record->stream = nullptr;
  record->stream_open = 0;
  if (closed != 0) last_refusal = OsRefusal::kCloseFailed;
  // Held before the rename, so that no signal finds the file under its final
  // name unheld; only while nothing is there, so that none removes another's.
  bool held = false;
  bool taken = false;
  if (closed == 0 && hold_final) {
    taken = os_name_taken(record->final_name.c_str());
    if (taken) last_refusal = OsRefusal::kExists;
    if (!taken) held = os_hold_temporary(record->final_name.c_str());
  }
  const bool renamed =
      closed == 0 && !taken &&
      os_rename_new(record->name.c_str(), record->final_name.c_str(), last_refusal);
  if (held && !renamed) os_release_temporary(record->final_name.c_str());
  if (renamed) {
    os_release_temporary(record->name.c_str());
    std::string().swap(record->final_name);
    last_refusal = OsRefusal::kNone;
  } else {
    SlotTable::discard_temporary(*record);
  }
  free_slot(*record);
  return renamed ? 0 : -1;
}

}  // namespace

int16_t fs_commit(int16_t slot) { return commit(slot, false); }

int16_t fs_commit_held(int16_t slot) { return commit(slot, true); }

void fs_release_held(const char* name) {
  if (name != nullptr) os_release_temporary(name);
}

int fs_park(int16_t slot) {
  SlotTable& table = slot_table();
  const SlotLock held(table.lock);
  FileSlot* record = slot_in_use(slot);
  last_refusal = OsRefusal::kFailed;
  if (slot < kPredefinedSlots || record == nullptr || record->final_name.empty() ||
      record->stream_open == 0) {
    return -1;
  }
  const int closed = std::fclose(record->stream);
  record->stream = nullptr;
  record->stream_open = 0;
  int parked = -1;
  if (closed == 0) {
    try {
      table.parked.push_back({record->name, "", false, true});
      parked = static_cast<int>(table.parked.size() - 1);
    } catch (const std::bad_alloc&) {
      parked = -1;
    }
  } else {
    last_refusal = OsRefusal::kCloseFailed;
  }
  if (parked < 0) {
    SlotTable::discard_temporary(*record);
  } else {
    // The file is the parked entry's now, its temporary name still held.
    std::string().swap(record->final_name);
    last_refusal = OsRefusal::kNone;
  }
  free_slot(*record);
  return parked;
}

namespace {

// The table's lock is held.
ParkedFile* live_parked(int parked) {
  SlotTable& table = slot_table();
  if (parked < 0 || static_cast<std::size_t>(parked) >= table.parked.size()) return nullptr;
  ParkedFile& file = table.parked[static_cast<std::size_t>(parked)];
  return file.live ? &file : nullptr;
}

}  // namespace

int16_t fs_commit_parked(int parked, const char* final_name) {
  const SlotLock held(slot_table().lock);
  last_refusal = OsRefusal::kFailed;
  ParkedFile* file = live_parked(parked);
  if (file == nullptr || file->named || final_name == nullptr) return -1;
  // The name is held before the file has it, so that no moment passes in
  // which a signal would leave it; only while nothing is there, so that
  // none removes another's.
  bool renamed = false;
  try {
    file->name = final_name;
    if (os_name_taken(final_name)) {
      last_refusal = OsRefusal::kExists;
    } else if (os_hold_temporary(final_name)) {
      renamed = os_rename_new(file->temp_name.c_str(), final_name, last_refusal);
      if (!renamed) os_release_temporary(final_name);
    }
  } catch (const std::bad_alloc&) {
    renamed = false;
  }
  if (!renamed) {
    SlotTable::discard_parked(*file);
    return -1;
  }
  os_release_temporary(file->temp_name.c_str());
  file->named = true;
  last_refusal = OsRefusal::kNone;
  return 0;
}

void fs_discard_parked(int parked) {
  const SlotLock held(slot_table().lock);
  if (ParkedFile* file = live_parked(parked)) SlotTable::discard_parked(*file);
}

void fs_release_parked(int parked) {
  const SlotLock held(slot_table().lock);
  ParkedFile* file = live_parked(parked);
  if (file == nullptr) return;
  if (!file->named) {
    SlotTable::discard_parked(*file);
    return;
  }
  os_release_temporary(file->name.c_str());
  file->live = false;
}

OsRefusal fs_last_refusal() {
  return last_refusal;
}

bool fs_name_taken(const char* name) {
  return name != nullptr && os_name_taken(name);
}

int16_t fs_close(int16_t slot) {
  // The predefined slots do not own their streams or names.
  if (slot < kPredefinedSlots) return -1;
  const SlotLock held(slot_table().lock);
  FileSlot* record = slot_in_use(slot);
  if (record == nullptr) return -1;
  if (record->stream_open != 0) {
    const int closed = std::fclose(record->stream);
    // The stream is gone even when fclose fails; never close it twice.
    record->stream = nullptr;
    record->stream_open = 0;
    if (closed != 0) return -1;
  }
  if (!record->final_name.empty()) SlotTable::discard_temporary(*record);
  free_slot(*record);
  return 0;
}

int32_t fs_read(int16_t slot, void* buffer, uint16_t n) {
  FileSlot* record = slot_with_stream(slot);
  if (record == nullptr || (buffer == nullptr && n > 0) || !may_read(*record)) return -1;
  const std::size_t count = stream_read(buffer, n, record->stream);
  if (stream_failed(record->stream)) {
    std::clearerr(record->stream);
    return -1;
  }
  record->position = advanced_position(record->position, count);
  return static_cast<int32_t>(count);
}

int32_t fs_write(int16_t slot, const void* buffer, uint16_t n) {
  FileSlot* record = slot_with_stream(slot);
  if (record == nullptr || (buffer == nullptr && n > 0) || !may_write(*record)) return -1;
  const std::size_t count = stream_write(buffer, n, record->stream);
  if (stream_failed(record->stream)) {
    std::clearerr(record->stream);
    return -1;
  }
  record->position = advanced_position(record->position, count);
  return static_cast<int32_t>(count);
}

int32_t fs_gets(int16_t slot, char* buffer, uint16_t size) {
  FileSlot* record = slot_with_stream(slot);
  if (record == nullptr || buffer == nullptr || size == 0 || !may_read(*record)) return -1;
  std::size_t stored = 0;
  while (stored + 1 < size) {
    const int c = std::fgetc(record->stream);
    if (c == EOF) break;
    buffer[stored++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  if (std::ferror(record->stream) != 0) {
    std::clearerr(record->stream);
    return -1;
  }
  buffer[stored] = '\0';
  record->position = advanced_position(record->position, stored);
  return static_cast<int32_t>(stored);
}

int16_t fs_flush(int16_t slot) {
  FileSlot* record = slot_with_stream(slot);
  if (record == nullptr) return -1;
  if (std::fflush(record->stream) == 0) return 0;
  std::clearerr(record->stream);
  return -1;
}

int64_t fs_seek(int16_t slot, int64_t offset, int16_t origin) {
  FileSlot* record = slot_with_stream(slot);
  if (record == nullptr) return -1;
  int whence = SEEK_SET;
  if (!seek_origin(origin, whence)) return -1;
  if (stream_seek(record->stream, offset, whence) == 0) {
    const int64_t reached = stream_tell(record->stream);
    if (reached >= 0) {
      record->position = reached;
      return record->position;
    }
  }
  // Refused, or moved where the stream cannot tell. A runtime may also have
  // dropped its buffer or moved on a refused seek (Windows' does): the
  // stream goes back to the kept position.
  std::clearerr(record->stream);
  if (record->position >= 0) stream_seek(record->stream, record->position, SEEK_SET);
  std::clearerr(record->stream);
  return -1;
}

int64_t fs_tell(int16_t slot) {
  const FileSlot* record = slot_in_use(slot);
  return record != nullptr ? record->position : -1;
}

int64_t fs_size(int16_t slot) {
  const int64_t kept = fs_tell(slot);
  if (kept < 0) return -1;
  // A directory holds no bytes to measure, whatever a seek to its end gives
  // (some file systems give the largest position there is).
  const FileSlot* record = slot_with_stream(slot);
  if (record == nullptr || os_is_directory(record->stream)) return -1;
  const int64_t size = fs_seek(slot, 0, 2);
  if (fs_seek(slot, kept, 0) == -1) return -1;
  return size;
}

int16_t fs_try_open(const char* name, int16_t mode) {
  const int16_t slot = fs_open(name, mode);
  if (slot < 0) return -1;
  fs_close(slot);
  return 0;
}

int16_t fs_exists(const char* name) {
  return fs_try_open(name, FS_READ) == 0 ? 1 : 0;
}

int16_t fs_delete(const char* name) {
  if (name == nullptr) return -1;
  return std::remove(name) == 0 ? 0 : -1;
}

int16_t fs_rename(const char* old_name, const char* new_name) {
  if (old_name == nullptr || new_name == nullptr) return -1;
  return std::rename(old_name, new_name) == 0 ? 0 : -1;
}

int16_t fs_open_count() {
  SlotTable& table = slot_table();
  const SlotLock held(table.lock);
  return thread_open_count();
}

std::FILE* fs_stream(int16_t slot) {
  if (slot < kPredefinedSlots) return nullptr;
  const FileSlot* record = slot_with_stream(slot);
  return record != nullptr ? record->stream : nullptr;
}
