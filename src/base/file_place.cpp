// File places: a path's file identity and its folder and name, for telling
// whether an output would be written over one of the files a run reads.
#include "base.h"

void locate_file(const char* path, FilePlace& place) {
  place = FilePlace{};
  place.exists = platform_file_id(path, place.file);
  size_t start = platform_name_start(path);
  place.name = path + start;
  // The folder part keeps its separator; "." makes it name the folder itself
  // (also for a bare drive such as "C:").
  std::string folder(path, start);
  folder += ".";
  place.folder_known = platform_file_id(folder.c_str(), place.folder);
}

bool same_place(const FilePlace& a, const FilePlace& b) {
  return a.exists && b.exists && same_file_id(a.file, b.file);
}
