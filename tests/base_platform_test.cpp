// The platform layer's file sizes and positions past 4 GiB, where a 32-bit
// long (Windows) or a 32-bit off_t would wrap; the locks of the files that
// replace an output file; the scratch file read and written at offsets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base.h"
#include "fixture.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#include <winioctl.h>
#endif

namespace {

// NTFS writes out the zeros of a gap unless the file is marked sparse.
void make_sparse(FILE* file) {
#if defined(_WIN32)
  DWORD returned = 0;
  DeviceIoControl(HANDLE(_get_osfhandle(_fileno(file))), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned,
                  nullptr);
#else
  (void)file;
#endif
}

TEST(PlatformFiles, SizesAndPositionsPastFourGiB) {
  fixture::TempDir dir;
  const std::string path = dir.file("large.bin");
  const int64_t beyond = (int64_t(1) << 32) + 4096 + 3;  // past 2^32: no 32-bit position holds it
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  // The bytes before `beyond` stay a hole in the file: no disk space is used.
  make_sparse(file);
  ASSERT_EQ(platform_seek(file, beyond, SEEK_SET), 0);
  EXPECT_EQ(platform_tell(file), beyond);
  ASSERT_EQ(fputc('N', file), 'N');
  ASSERT_EQ(fclose(file), 0);
  EXPECT_EQ(platform_file_size(path.c_str()), uint64_t(beyond + 1));

  file = fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(platform_seek(file, -1, SEEK_END), 0);
  EXPECT_EQ(platform_tell(file), beyond);
  EXPECT_EQ(fgetc(file), 'N');
  ASSERT_EQ(platform_seek(file, beyond - 8, SEEK_SET), 0);
  ASSERT_EQ(platform_seek(file, 4, SEEK_CUR), 0);
  EXPECT_EQ(platform_tell(file), beyond - 4);
  EXPECT_EQ(fgetc(file), 0);
  fclose(file);
  EXPECT_EQ(platform_file_size(dir.file("missing.bin").c_str()), 0u);
}

bool exists(const std::string& path) {
  FILE* file = fopen(path.c_str(), "rb");
  if (file != nullptr) fclose(file);
  return file != nullptr;
}

// A temporary file is locked while it is open, so only one that its run
// has closed (or a run that has ended) is taken for a dead run's.
TEST(PlatformFiles, LockedTemporaryFileIsRemovedOnlyOnceItIsClosed) {
  fixture::TempDir dir;
  const std::string path = dir.file(".t-0.tmp");
  FILE* file = platform_create_locked(path.c_str());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(platform_create_locked(path.c_str()), nullptr);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(platform_remove_if_unlocked(path.c_str()), 0);
  EXPECT_TRUE(exists(path));
  fclose(file);
  EXPECT_EQ(platform_remove_if_unlocked(path.c_str()), 1);
  EXPECT_FALSE(exists(path));
  EXPECT_EQ(platform_remove_if_unlocked(path.c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
}

// One holder at a time, whichever file stands for the target; a lock file
// is gone once the lock is let go; a wait ends when the stop flag is set.
TEST(PlatformFiles, OutputLockHasOneHolderAndLeavesNoLockFile) {
  fixture::TempDir dir;
  const std::string lock_path = dir.file(".t.lock");
  for (bool target_there : {false, true}) {
    SCOPED_TRACE(target_there ? "existing target" : "new target");
    const std::string target = dir.file(target_there ? "there.csv" : "new.csv");
    if (target_there) fixture::write_file(target, {'x'});
    PlatformLock first, second;
    ASSERT_EQ(platform_lock_output(target.c_str(), lock_path.c_str(), false, nullptr, first), LOCK_TAKEN);
    EXPECT_EQ(platform_lock_output(target.c_str(), lock_path.c_str(), false, nullptr, second), LOCK_BUSY);
    volatile sig_atomic_t stop = 1;
    EXPECT_EQ(platform_lock_output(target.c_str(), lock_path.c_str(), true, &stop, second), LOCK_STOPPED);
    platform_unlock_output(first);
    EXPECT_FALSE(exists(lock_path));
    ASSERT_EQ(platform_lock_output(target.c_str(), lock_path.c_str(), false, nullptr, second), LOCK_TAKEN);
    platform_unlock_output(second);
    EXPECT_FALSE(exists(lock_path));
    EXPECT_EQ(exists(target), target_there);
  }
}

}  // namespace

// A scratch file: written and read at any offset, from several threads at
// once, a read past its end refused, and nothing left in its folder once
// it is closed.
TEST(PlatformFiles, ScratchFileReadsBackWhatWasWrittenAndVanishes) {
  fixture::TempDir dir;
  int handle = platform_open_scratch(dir.path.c_str());
  ASSERT_GE(handle, 0) << errno;
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([handle, t] {
      std::vector<unsigned char> block(70000, static_cast<unsigned char>('a' + t));
      EXPECT_TRUE(platform_write_at(handle, block.data(), block.size(), int64_t(t) * 1000003));
    });
  for (std::thread& w : writers) w.join();
  for (int t = 0; t < 4; ++t) {
    std::vector<unsigned char> back(70000, 0);
    ASSERT_TRUE(platform_read_at(handle, back.data(), back.size(), int64_t(t) * 1000003));
    EXPECT_EQ(std::count(back.begin(), back.end(), static_cast<unsigned char>('a' + t)), 70000) << t;
  }
  unsigned char past[16];
  EXPECT_FALSE(platform_read_at(handle, past, sizeof past, int64_t(3) * 1000003 + 69990));
  EXPECT_EQ(platform_close(handle), 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}

// A handle closes its stream when it goes, and when another is moved over
// it; a moved-from or released handle closes nothing. An open stream is
// told by the lock platform_create_locked holds while the file is open.
TEST(PlatformFiles, FileHandleClosesWhatItOwnsOnce) {
  fixture::TempDir dir;
  const std::string a = dir.file(".a.tmp"), b = dir.file(".b.tmp"), c = dir.file(".c.tmp");
  FileHandle outer;
  {
    FileHandle first(platform_create_locked(a.c_str()));
    ASSERT_TRUE(first);
    ASSERT_GE(fputs("kept", first.get()), 0);  // buffered until the close
    FileHandle second(platform_create_locked(b.c_str()));
    ASSERT_TRUE(second);
    second = std::move(first);  // closes b's stream
    EXPECT_FALSE(first);
    EXPECT_EQ(platform_remove_if_unlocked(b.c_str()), 1);
    outer = std::move(second);
    EXPECT_FALSE(second);
  }
  EXPECT_EQ(platform_remove_if_unlocked(a.c_str()), 0);  // still open in `outer`
  {
    FileHandle gone(std::move(outer));
  }
  EXPECT_EQ(fixture::read_text(a), "kept");
  EXPECT_EQ(platform_remove_if_unlocked(a.c_str()), 1);

  FILE* raw = nullptr;
  {
    FileHandle given(platform_create_locked(c.c_str()));
    raw = given.release();
    EXPECT_EQ(given.get(), nullptr);
  }
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(platform_remove_if_unlocked(c.c_str()), 0);
  fclose(raw);
}

// close() reports the fclose: bytes that cannot be written out at the close
// make it false, with errno saying why; the destructor's close keeps errno.
TEST(PlatformFiles, FileHandleCloseReportsTheFlush) {
  fixture::TempDir dir;
  FileHandle file(fopen(dir.file("out.bin").c_str(), "wb"));
  ASSERT_TRUE(file);
  EXPECT_TRUE(file.close());
  EXPECT_FALSE(file);
  EXPECT_TRUE(file.close());  // nothing left to close
#if defined(__linux__)
  FileHandle full(fopen("/dev/full", "wb"));
  ASSERT_TRUE(full);
  ASSERT_GE(fputs("no room", full.get()), 0);
  errno = 0;
  EXPECT_FALSE(full.close());
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_FALSE(full);
  {  // a close on the way out leaves the errno being reported
    FileHandle dropped(fopen("/dev/full", "wb"));
    ASSERT_TRUE(dropped);
    ASSERT_GE(fputs("no room", dropped.get()), 0);
    errno = EACCES;
  }
  EXPECT_EQ(errno, EACCES);
#endif
}

TEST(PlatformFiles, OwnedRegularOpenTellsWhatThePathIs) {
  fixture::TempDir dir;
  fixture::write_file(dir.file("data.bin"), {'d'});
  struct Case {
    std::string path;
    int status;
  };
  for (const Case& c : {Case{dir.file("data.bin"), 0}, Case{dir.file("missing.bin"), OPEN_FAILED},
                        Case{dir.path, OPEN_NOT_REGULAR}}) {
    SCOPED_TRACE(c.path);
    int status = 1;
    FileHandle file = platform_open_regular_owned(c.path.c_str(), &status);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(bool(file), c.status == 0);
    if (file) {
      EXPECT_EQ(fgetc(file.get()), 'd');
    }
  }
}
