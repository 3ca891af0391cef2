// The platform layer's file sizes and positions past 4 GiB, where a 32-bit
// long (Windows) or a 32-bit off_t would wrap.
#include <gtest/gtest.h>

#include <cstdio>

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

}  // namespace
