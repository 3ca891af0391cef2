// A file's contents for nebtool info: its attributes, and each dataset
// (each field of a table) with its type, rows and attributes, as text.
#include "hdf5_file.h"

#if defined(NEBCSV_HAVE_HDF5)

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "hdf5_internal.h"

using namespace h5out;

namespace {

// Numbers between spaces.
void append_number(std::string& text, const char* one) {
  if (!text.empty()) text += ' ';
  text += one;
}

// Whole numbers exactly, in their own sign.
std::string integers_text(hid_t attr, hid_t type, size_t n) {
  bool is_signed = H5Tget_sign(type) == H5T_SGN_2;
  std::vector<unsigned long long> values(n);
  if (H5Aread(attr, is_signed ? H5T_NATIVE_LLONG : H5T_NATIVE_ULLONG, values.data()) < 0)
    return std::string();
  std::string text;
  for (unsigned long long v : values) {
    char one[32];
    if (is_signed) {
      long long x;
      memcpy(&x, &v, sizeof x);
      snprintf(one, sizeof one, "%lld", x);
    } else {
      snprintf(one, sizeof one, "%llu", v);
    }
    append_number(text, one);
  }
  return text;
}

std::string floats_text(hid_t attr, size_t n) {
  std::vector<double> values(n);
  if (H5Aread(attr, H5T_NATIVE_DOUBLE, values.data()) < 0) return std::string();
  std::string text;
  for (double v : values) {
    char one[32];
    snprintf(one, sizeof one, "%.9g", v);
    append_number(text, one);
  }
  return text;
}

std::string attribute_text(hid_t attr) {
  Handle type(H5Aget_type(attr), H5Tclose);
  Handle space(H5Aget_space(attr), H5Sclose);
  hssize_t n = H5Sget_simple_extent_npoints(space);
  H5T_class_t kind = H5Tget_class(type);
  if (kind == H5T_STRING && H5Tis_variable_str(type) <= 0) {
    std::string text(H5Tget_size(type) * size_t(std::max<hssize_t>(n, 1)), '\0');
    Handle memory(H5Tcopy(type), H5Tclose);
    if (H5Aread(attr, memory, text.data()) < 0) return std::string();
    return std::string(text.c_str());
  }
  if (kind == H5T_INTEGER && n > 0 && n <= 64) return integers_text(attr, type, size_t(n));
  if (kind == H5T_FLOAT && n > 0 && n <= 64) return floats_text(attr, size_t(n));
  return std::string();
}

herr_t note_attribute(hid_t object, const char* name, const H5A_info_t*, void* context) {
  auto& list = *static_cast<std::vector<std::pair<std::string, std::string>>*>(context);
  if (strcmp(name, "DIMENSION_LIST") == 0 || strcmp(name, "REFERENCE_LIST") == 0) return 0;
  Handle attr(H5Aopen(object, name, H5P_DEFAULT), H5Aclose);
  list.emplace_back(name, attribute_text(attr));
  return 0;
}

std::string type_name(hid_t type, hsize_t second) {
  std::string name;
  size_t size = H5Tget_size(type);
  switch (H5Tget_class(type)) {
    case H5T_INTEGER:
      name = (H5Tget_sign(type) == H5T_SGN_NONE ? "uint" : "int") + std::to_string(8 * size);
      break;
    case H5T_FLOAT:
      name = "float" + std::to_string(8 * size);
      break;
    case H5T_STRING:
      name = size == 1 ? "char" : "string[" + std::to_string(size) + "]";
      break;
    case H5T_COMPOUND:
      name = "compound";
      break;
    default:
      name = "other";
  }
  if (second > 0) {
    name += '[';
    name += std::to_string(second);
    name += ']';
  }
  return name;
}

herr_t note_dataset(hid_t group, const char* name, const H5L_info_t*, void* context) {
  H5Info& info = *static_cast<H5Info*>(context);
  H5O_info_t object;
  if (H5Oget_info_by_name(group, name, &object, H5P_DEFAULT) < 0 || object.type != H5O_TYPE_DATASET) return 0;
  Handle set(H5Dopen2(group, name, H5P_DEFAULT), H5Dclose);
  Handle type(H5Dget_type(set), H5Tclose);
  hsize_t dims[2] = {0, 0};
  int rank = H5Sget_simple_extent_dims(Handle(H5Dget_space(set), H5Sclose), dims, nullptr);
  if (H5Tget_class(type) == H5T_COMPOUND) {
    for (int m = 0; m < H5Tget_nmembers(type); ++m) {
      H5Info::Item item;
      char* member = H5Tget_member_name(type, unsigned(m));
      item.name = std::string(name) + "." + member;
      H5free_memory(member);
      Handle t(H5Tget_member_type(type, unsigned(m)), H5Tclose);
      item.type = type_name(t, 0);
      item.rows = dims[0];
      info.items.push_back(item);
    }
    return 0;
  }
  H5Info::Item item;
  item.name = name;
  item.type = type_name(type, rank > 1 ? dims[1] : 0);
  item.rows = dims[0];
  hsize_t at = 0;
  H5Aiterate2(set, H5_INDEX_NAME, H5_ITER_INC, &at, note_attribute, &item.attributes);
  info.items.push_back(item);
  return 0;
}

}  // namespace

bool h5_describe(const char* path, H5Info& info, H5Status& status) {
  quiet_library();
  status = H5Status{};
  if (H5Fis_hdf5(path) <= 0) {
    status = {H5_NOT_HDF5, path};
    return false;
  }
  Handle file(H5Fopen(path, H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
  if (!file.ok()) {
    status = {H5_NOT_HDF5, path};
    return false;
  }
  hsize_t at = 0;
  H5Aiterate2(file, H5_INDEX_NAME, H5_ITER_INC, &at, note_attribute, &info.root);
  at = 0;
  H5Literate(file, H5_INDEX_NAME, H5_ITER_INC, &at, note_dataset, &info);
  return true;
}

#endif
