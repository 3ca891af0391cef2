// The platform layer's file sizes and positions past 4 GiB, where a 32-bit
// long (Windows) or a 32-bit off_t would wrap; the locks of the files that
// replace an output file; the scratch file read and written at offsets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <thread>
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
