// A file's contents for nebtool info: its attributes, and each column (a
// dataset, or a field of the table) with its type, rows and attributes, as
// text. Everything is opened by its name, from the column list the file
// keeps in its `nebtool_columns` attribute: libhdf5 1.10 walking a damaged
// link index (H5Literate) frees memory it never set, so no index is walked.
#include "hdf5_file.h"

#if defined(NEBCSV_HAVE_HDF5)

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "hdf5_internal.h"

using namespace h5out;

namespace {

// Bounds on what a damaged file may claim.
constexpr uint64_t TEXT_MAX = 64u << 20;  // an attribute's text
constexpr hssize_t NUMBERS_MAX = 64;      // numbers of an attribute shown
constexpr size_t COLUMNS_MAX = 1u << 22;

// The library's own words for the failure just now: the innermost message
// of its error stack.
herr_t note_message(unsigned, const H5E_error2_t* e, void* context) {
  if (e->desc != nullptr) *static_cast<std::string*>(context) = e->desc;
  return 0;
}

std::string library_reason() {
  std::string text;
  H5Ewalk2(H5E_DEFAULT, H5E_WALK_DOWNWARD, note_message, &text);
  return text.empty() ? std::string() : " (HDF5: " + text + ")";
}

bool damaged(H5Status& status, const std::string& what) {
  status = {H5_DAMAGED, what + library_reason()};
  return false;
}

void append_number(std::string& text, const char* one) {
  if (!text.empty()) text += ' ';
  text += one;
}

// Whole numbers exactly, in their own sign; floats to 9 digits.
bool numbers_text(hid_t attr, hid_t type, H5T_class_t kind, size_t n, std::string& text) {
  bool is_signed = kind == H5T_INTEGER && H5Tget_sign(type) == H5T_SGN_2;
  hid_t memory = kind == H5T_FLOAT ? H5T_NATIVE_DOUBLE : is_signed ? H5T_NATIVE_LLONG : H5T_NATIVE_ULLONG;
  std::vector<uint64_t> values(n);
  if (H5Aread(attr, memory, values.data()) < 0) return false;
  for (uint64_t v : values) {
    char one[40];
    if (kind == H5T_FLOAT) {
      double x;
      memcpy(&x, &v, sizeof x);
      snprintf(one, sizeof one, "%.9g", x);
    } else if (is_signed) {
      long long x;
      memcpy(&x, &v, sizeof x);
      snprintf(one, sizeof one, "%lld", x);
    } else {
      snprintf(one, sizeof one, "%llu", (unsigned long long)v);
    }
    append_number(text, one);
  }
  return true;
}

// The attribute `name` of `object` as text, when it is there (a text, or
// numbers between spaces; an attribute of another kind is shown empty).
bool read_attribute(hid_t object, const std::string& name, std::vector<std::pair<std::string, std::string>>& list,
                    const std::string& shown, H5Status& status) {
  htri_t there = H5Aexists(object, name.c_str());
  if (there < 0) return damaged(status, "attribute " + name + " cannot be looked up");
  if (there == 0) return true;
  Handle attr(H5Aopen(object, name.c_str(), H5P_DEFAULT), H5Aclose);
  if (!attr.ok()) return damaged(status, "attribute " + name + " cannot be opened");
  Handle type(H5Aget_type(attr), H5Tclose);
  Handle space(H5Aget_space(attr), H5Sclose);
  hssize_t n = space.ok() ? H5Sget_simple_extent_npoints(space) : -1;
  H5T_class_t kind = type.ok() ? H5Tget_class(type) : H5T_NO_CLASS;
  if (n < 0 || kind == H5T_NO_CLASS) return damaged(status, "attribute " + name + " has no readable type or shape");
  std::string text;
  if (kind == H5T_STRING) {
    size_t size = H5Tget_size(type);
    htri_t variable = H5Tis_variable_str(type);
    if (variable < 0 || size == 0 || uint64_t(size) * uint64_t(std::max<hssize_t>(n, 1)) > TEXT_MAX)
      return damaged(status, "attribute " + name + " claims a text of " + std::to_string(size) + " bytes");
    if (variable == 0) {
      std::string bytes(size * size_t(std::max<hssize_t>(n, 1)) + 1, '\0');
      Handle memory(H5Tcopy(type), H5Tclose);
      if (!memory.ok() || H5Aread(attr, memory, bytes.data()) < 0)
        return damaged(status, "attribute " + name + " cannot be read");
      text = bytes.c_str();
    }
  } else if ((kind == H5T_INTEGER || kind == H5T_FLOAT) && n > 0 && n <= NUMBERS_MAX) {
    if (!numbers_text(attr, type, kind, size_t(n), text))
      return damaged(status, "attribute " + name + " cannot be read");
  }
  list.emplace_back(shown, text);
  return true;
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
  if (second > 0) name += '[' + std::to_string(second) + ']';
  return name;
}

// The rows of a dataset (its first dimension) and its second dimension.
bool shape_of(hid_t set, const std::string& name, hsize_t dims[2], H5Status& status) {
  Handle space(H5Dget_space(set), H5Sclose);
  int rank = space.ok() ? H5Sget_simple_extent_ndims(space) : -1;
  if (rank < 1 || rank > 2) return damaged(status, "dataset " + name + " has no readable shape");
  dims[0] = dims[1] = 0;
  if (H5Sget_simple_extent_dims(space, dims, nullptr) != rank)
    return damaged(status, "dataset " + name + " has no readable shape");
  return true;
}

// The columns the file says it holds, by the `nebtool_columns` attribute:
// "table" or "columns", then per line a name, a blank and its type.
bool columns_of(hid_t file, H5Info& info, std::vector<std::string>& names, H5Status& status) {
  std::vector<std::pair<std::string, std::string>> found;
  if (!read_attribute(file, SIGNATURE_ATTRIBUTE, found, "", status)) return false;
  if (found.empty()) {
    status = {H5_NOT_OURS, ""};
    return false;
  }
  const std::string& s = found[0].second;
  size_t end = s.find('\n');
  std::string kind = s.substr(0, end);
  if (kind != "table" && kind != "columns") return damaged(status, "its column list is not one nebtool writes");
  info.table = kind == "table";
  for (size_t at = end; at != std::string::npos && names.size() < COLUMNS_MAX;) {
    size_t next = s.find('\n', at + 1);
    std::string line = s.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
    size_t blank = line.rfind(' ');
    if (blank == std::string::npos || blank == 0) return damaged(status, "its column list is not one nebtool writes");
    names.push_back(line.substr(0, blank));
    at = next;
  }
  if (names.empty()) return damaged(status, "its column list is empty");
  return true;
}

bool describe_dataset(hid_t file, const std::string& name, const std::vector<std::string>& item_names,
                      H5Info& info, H5Status& status) {
  Handle set(H5Dopen2(file, name.c_str(), H5P_DEFAULT), H5Dclose);
  if (!set.ok()) return damaged(status, "dataset " + name + " cannot be opened");
  Handle type(H5Dget_type(set), H5Tclose);
  hsize_t dims[2];
  if (!type.ok()) return damaged(status, "dataset " + name + " has no readable type");
  if (!shape_of(set, name, dims, status)) return false;
  H5Info::Item item;
  item.name = name;
  item.type = type_name(type, dims[1]);
  item.rows = dims[0];
  for (const std::string& a : item_names)
    if (!read_attribute(set, a, item.attributes, a, status)) return false;
  info.items.push_back(std::move(item));
  return true;
}

// The table's fields, each found in its record by name; a field's
// attributes are the table's FIELD_NAME.
bool describe_table(hid_t file, const std::vector<std::string>& names, const std::vector<std::string>& item_names,
                    H5Info& info, H5Status& status) {
  Handle set(H5Dopen2(file, TABLE_NAME, H5P_DEFAULT), H5Dclose);
  if (!set.ok()) return damaged(status, std::string("dataset ") + TABLE_NAME + " cannot be opened");
  Handle type(H5Dget_type(set), H5Tclose);
  hsize_t dims[2];
  if (!type.ok() || H5Tget_class(type) != H5T_COMPOUND)
    return damaged(status, std::string("dataset ") + TABLE_NAME + " is no table");
  if (!shape_of(set, TABLE_NAME, dims, status)) return false;
  for (const std::string& name : names) {
    int m = H5Tget_member_index(type, name.c_str());
    Handle t(m >= 0 ? H5Tget_member_type(type, unsigned(m)) : -1, H5Tclose);
    if (!t.ok()) return damaged(status, "field " + name + " is not in the table");
    H5Info::Item item;
    item.name = std::string(TABLE_NAME) + "." + name;
    item.type = type_name(t, 0);
    item.rows = dims[0];
    for (const std::string& a : item_names)
      if (!read_attribute(set, name + "_" + a, item.attributes, a, status)) return false;
    info.items.push_back(std::move(item));
  }
  return true;
}

bool describe_file(hid_t file, const std::vector<std::string>& root_names, const std::vector<std::string>& item_names,
                   H5Info& info, H5Status& status) {
  std::vector<std::string> names;
  if (!columns_of(file, info, names, status)) return false;
  for (const std::string& a : root_names)
    if (!read_attribute(file, a, info.root, a, status)) return false;
  if (info.table) return describe_table(file, names, item_names, info, status);
  for (const std::string& name : names)
    if (!describe_dataset(file, name, item_names, info, status)) return false;
  return true;
}

}  // namespace

bool h5_describe(const char* path, const std::vector<std::string>& root_names,
                 const std::vector<std::string>& item_names, H5Info& info, H5Status& status) {
  quiet_library();
  status = H5Status{};
  info = H5Info{};
  if (H5Fis_hdf5(path) <= 0) {
    status = {H5_NOT_HDF5, path};
    return false;
  }
  hid_t file = H5Fopen(path, H5F_ACC_RDONLY, H5P_DEFAULT);
  if (file < 0) return damaged(status, "the file cannot be opened");
  bool ok = describe_file(file, root_names, item_names, info, status);
  if (H5Fclose(file) < 0 && ok) ok = damaged(status, "the file cannot be closed");
  if (!ok) info = H5Info{};
  return ok;
}

#endif
