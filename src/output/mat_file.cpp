// MATLAB output files: the small values, and with libmatio the library's
// messages, one variable as a MAT 5 data element and a file's contents for
// nebtool info; without it, the steps that fail. internal/mat_internal.h
// lists the pieces.
#include "mat_file.h"

#include <cerrno>

#include "base.h"

// Turns small values into libmatio variables and back again. Going out, variable_of picks the form
// by the value's kind and calls itself through struct_of and cell_of for nested values;
// mat5_element then passes one variable through a scratch file and returns its encoded bytes.
// Coming in, mat_describe lists a file's variables and value_of rebuilds the one named meta as a
// tree of values. Library errors reach the caller through a text kept per thread, which
// catch_library_messages clears, so that call comes before other library work. In a build without
// libmatio the steps with a status report MAT_NOT_BUILT.
uint32_t mat_class_bytes(MatClass type) {
  switch (type) {
    case MatClass::DOUBLE:
      return 8;
    case MatClass::SINGLE:
    case MatClass::INT32:
    case MatClass::UINT32:
      return 4;
    case MatClass::UINT8:
    case MatClass::CHAR:
      return 1;
  }
  return 1;
}

const char* mat_class_name(MatClass type) {
  // Indexed by the enumerator's value, so the order must match MatClass; a new class needs its
  // entry at the same position here and in class_of and data_type_of.
  static const char* const NAMES[] = {"double", "single", "int32", "uint32", "uint8", "char"};
  return NAMES[size_t(type)];
}

// A CHAR column of 10 rows by 8 elements takes 80 bytes in a group and 160 in the buffer handed to
// the library.
uint32_t mat_stored_bytes(MatClass type) { return type == MatClass::CHAR ? 2 : mat_class_bytes(type); }

MatValue mat_text(const std::string& text) {
  MatValue v;
  v.text = text;
  return v;
}

MatValue mat_number(double value, MatClass type) { return mat_numbers({value}, type); }

// `rows` stays 0, which variable_of reads as a column: three numbers become 3x1, a single one 1x1.
MatValue mat_numbers(std::vector<double> values, MatClass type) {
  MatValue v;
  v.kind = MatValue::NUMBERS;
  v.type = type;
  v.numbers = std::move(values);
  return v;
}

MatValue mat_struct() {
  MatValue v;
  v.kind = MatValue::STRUCT;
  return v;
}

// `fields` and `items` must grow together, because struct_of pairs them by index.
void mat_field(MatValue& s, const std::string& name, MatValue value) {
  s.fields.push_back(name);
  s.items.push_back(std::move(value));
}

#if !defined(NEBCSV_HAVE_MATIO)

bool mat_built_in() { return false; }
// Empty, but complete, so that the deleter compiles in this build.
struct MatOutput {};
void MatOutputDeleter::operator()(MatOutput* output) const { delete output; }
MatOutputPtr mat_begin(const MatLayout&, const char*, MatStatus& status) {
  status.code = MAT_NOT_BUILT;
  return nullptr;
}
// No output exists to call this with: mat_begin returns nullptr in this build.
uint8_t* mat_slot(MatOutput&, size_t) { return nullptr; }
uint32_t mat_room(const MatOutput&) { return 0; }
bool mat_advance(MatOutput&, uint32_t, MatStatus& status) {
  status.code = MAT_NOT_BUILT;
  return false;
}
uint64_t mat_rows(const MatOutput&) { return 0; }
bool mat_finish(MatOutputPtr, const char*, std::FILE*, const std::vector<MatNamed>&, MatStatus& status) {
  status.code = MAT_NOT_BUILT;
  return false;
}
bool mat_describe(const char*, MatInfo&, MatStatus& status) {
  status.code = MAT_NOT_BUILT;
  return false;
}

#else

#include <cstring>
#include <mutex>

#include "mat_internal.h"

#if defined(NEBCSV_HAVE_HDF5)
#include <hdf5.h>
#endif

bool mat_built_in() { return true; }

namespace matout {

namespace {

// One per thread, since the compression workers run the library at the same time and each must
// report its own failure.
thread_local std::string library_message;

void keep_message(int, char* message) { library_message = message != nullptr ? message : ""; }

}  // namespace

// For version 7.3 files libmatio runs libhdf5, which takes a lock of its
// own on the file (the temporary file's lock would refuse it). libhdf5's
// clean-up at exit is left out: after a failed write (a full disk) the file
// cannot be closed, and closing it again at exit crashes the library. Both
// before the first call into libhdf5, which setting the log function is.
void catch_library_messages() {
  // Workers arrive here together through mat5_element; call_once makes the late ones wait until
  // the settings are in place.
  static std::once_flag once;
  std::call_once(once, [] {
    platform_set_environment("HDF5_USE_FILE_LOCKING", "FALSE");
#if defined(NEBCSV_HAVE_HDF5)
    H5dont_atexit();
#endif
    Mat_LogInitFunc("nebtool", keep_message);
  });
  // Outside the call_once, so that every call drops the text of an earlier failure before new work
  // starts.
  library_message.clear();
}

std::string last_library_message() { return library_message; }

enum matio_classes class_of(MatClass type) {
  static const enum matio_classes CLASSES[] = {MAT_C_DOUBLE, MAT_C_SINGLE, MAT_C_INT32,
                                               MAT_C_UINT32, MAT_C_UINT8,  MAT_C_CHAR};
  return CLASSES[size_t(type)];
}

enum matio_types data_type_of(MatClass type) {
  // Characters as 16-bit codes: the library would write 8-bit ones as
  // UTF-8, which a reader decodes, so a byte above 127 would not stay one
  // character.
  static const enum matio_types TYPES[] = {MAT_T_DOUBLE, MAT_T_SINGLE, MAT_T_INT32,
                                           MAT_T_UINT32, MAT_T_UINT8,  MAT_T_UINT16};
  return TYPES[size_t(type)];
}

namespace {

// Each number is converted with a plain cast: 2.9 becomes 2 for an integer type. The caller must
// keep the values within the range of T, as a cast from outside it is undefined.
template <typename T>
std::vector<uint8_t> numbers_as(const std::vector<double>& numbers) {
  std::vector<uint8_t> bytes(numbers.size() * sizeof(T));
  for (size_t i = 0; i < numbers.size(); ++i) {
    T v = T(numbers[i]);
    memcpy(bytes.data() + i * sizeof(T), &v, sizeof(T));
  }
  return bytes;
}

std::vector<uint8_t> number_bytes(const MatValue& value) {
  switch (value.type) {
    case MatClass::SINGLE:
      return numbers_as<float>(value.numbers);
    case MatClass::INT32:
      return numbers_as<int32_t>(value.numbers);
    case MatClass::UINT32:
      return numbers_as<uint32_t>(value.numbers);
    case MatClass::UINT8:
    case MatClass::CHAR:
      return numbers_as<uint8_t>(value.numbers);
    case MatClass::DOUBLE:
      break;
  }
  return numbers_as<double>(value.numbers);
}

matvar_t* struct_of(const char* name, const MatValue& value) {
  std::vector<const char*> fields;
  for (const std::string& f : value.fields) fields.push_back(f.c_str());
  // No count is passed to the library, so the null pointer ends the list. The names point into
  // `value.fields`, which must not change until the struct is made.
  fields.push_back(nullptr);
  size_t dims[2] = {1, 1};
  matvar_t* s = Mat_VarCreateStruct2(name, 2, dims, value.fields.empty() ? nullptr : fields.data());
  if (s == nullptr) return nullptr;
  for (size_t i = 0; i < value.fields.size(); ++i) {
    matvar_t* field = variable_of(nullptr, value.items[i]);
    // Fields set so far belong to the struct and are freed with it, so a failure deep in the tree
    // leaves nothing behind.
    if (field == nullptr) {
      Mat_VarFree(s);
      return nullptr;
    }
    Mat_VarFree(Mat_VarSetStructFieldByIndex(s, i, 0, field));  // the field had no value before
  }
  return s;
}

matvar_t* cell_of(const char* name, const MatValue& value) {
  // Six items with `rows` 2 make a 2x3 cell, with `rows` 0 a 6x1 one, and no items with `rows` 0 a
  // 0x0 one. The item count must be a multiple of `rows`. Item i goes to linear index i, so the
  // items run down the first column, then the second.
  size_t rows = value.rows == 0 ? value.items.size() : value.rows;
  size_t dims[2] = {rows, rows == 0 ? 0 : value.items.size() / rows};
  matvar_t* cell = Mat_VarCreate(name, MAT_C_CELL, MAT_T_CELL, 2, dims, nullptr, 0);
  if (cell == nullptr) return nullptr;
  for (size_t i = 0; i < value.items.size(); ++i) {
    matvar_t* item = variable_of(nullptr, value.items[i]);
    if (item == nullptr) {
      Mat_VarFree(cell);
      return nullptr;
    }
    Mat_VarSetCell(cell, int(i), item);
  }
  return cell;
}

}  // namespace

matvar_t* variable_of(const char* name, const MatValue& value) {
  switch (value.kind) {
    case MatValue::TEXT: {
      // Texts of the structs are UTF-8 (MATLAB decodes them as such).
      size_t dims[2] = {value.text.empty() ? size_t(0) : 1, value.text.size()};
      // Option 0 makes the library copy the text, so the const_cast lets nothing be written to it.
      // An empty text becomes a 0x0 char array instead of 1x0.
      return Mat_VarCreate(name, MAT_C_CHAR, MAT_T_UTF8, 2, dims, const_cast<char*>(value.text.data()), 0);
    }
    case MatValue::NUMBERS: {
      std::vector<uint8_t> bytes = number_bytes(value);
      size_t n = value.numbers.size(), rows = value.rows == 0 ? n : value.rows;
      size_t dims[2] = {rows, rows == 0 ? 0 : n / rows};
      // The library copies here as well, which matters because `bytes` ends with this block;
      // column_variable, in contrast, has its variable point into the caller's buffer.
      return Mat_VarCreate(name, class_of(value.type), data_type_of(value.type), 2, dims, bytes.data(), 0);
    }
    case MatValue::CELL:
      return cell_of(name, value);
    case MatValue::STRUCT:
      return struct_of(name, value);
  }
  return nullptr;
}

// Expects a fresh Scratch, as a name left from before would be taken for the handle's. The handle
// stays open while the name is in use, because the name leads to the file through it. The result
// is always true: a fallback path that cannot be created shows up only in mat5_element. Workers
// sharing a folder need different fallbacks, which compress_elements gets by adding the worker's
// number.
bool open_scratch(Scratch& s, const std::string& folder, const std::string& fallback) {
  s.handle = platform_open_scratch(folder.c_str());
  if (s.handle >= 0) s.name = platform_handle_name(s.handle);
  if (!s.name.empty()) return true;
  if (s.handle >= 0) platform_close(s.handle), s.handle = -1;
  s.name = fallback;
  s.named = true;
  return true;
}

void close_scratch(Scratch& s) {
  if (s.handle >= 0) platform_close(s.handle);
  if (s.named) platform_remove(s.name.c_str());
  // Back to the initial state, so a second call closes and removes nothing.
  s = Scratch{};
}

namespace {

constexpr size_t MAT5_HEADER_BYTES = 128;

// The file past its header into `element`, and the header.
bool read_back(const std::string& name, std::vector<uint8_t>& element, uint8_t* header) {
  uint64_t size = platform_file_size(name.c_str());
  FileHandle file(fopen(name.c_str(), "rb"));
  // The size check also protects the subtraction below: 100 - 128 would wrap round to a huge
  // unsigned size.
  if (!file || size < MAT5_HEADER_BYTES) return false;
  element.resize(size_t(size - MAT5_HEADER_BYTES));
  return fread(header, 1, MAT5_HEADER_BYTES, file.get()) == MAT5_HEADER_BYTES &&
         fread(element.data(), 1, element.size(), file.get()) == element.size();
}

}  // namespace

bool mat5_element(Scratch& s, const std::string& header_text, matvar_t* variable, std::vector<uint8_t>& element,
                  std::vector<uint8_t>* header, MatStatus& status) {
  catch_library_messages();
  // Copied now because the variable is freed before the later failure messages need its name.
  std::string name = variable->name != nullptr ? variable->name : "";
  // Cleared so that a failure does not report the errno of some earlier call.
  errno = 0;
  mat_t* mat = Mat_CreateVer(s.name.c_str(), header_text.c_str(), MAT_FT_MAT5);
  if (mat == nullptr) {
    Mat_VarFree(variable);
    status = {MAT_CANNOT_CREATE, "scratch file " + s.name + ": " + last_library_message(), errno};
    return false;
  }
  int written = Mat_VarWrite(mat, variable, MAT_COMPRESSION_ZLIB);
  // Saved before freeing and closing, which may change errno; if it is 0, the status takes the
  // value left after the close.
  int error = errno;
  Mat_VarFree(variable);
  // Closed before the read back, so that buffered output has reached the file.
  int closed = Mat_Close(mat);
  if (written != 0 || closed != 0) {
    status = {MAT_WRITE_FAILED, name + ": " + last_library_message(), error != 0 ? error : errno};
    return false;
  }
  uint8_t head[MAT5_HEADER_BYTES];
  if (!read_back(s.name, element, head)) {
    status = {MAT_WRITE_FAILED, name + ": scratch file", errno};
    return false;
  }
  // encode asks for the header only with element 0, so a single worker writes the shared copy.
  if (header != nullptr) header->assign(head, head + MAT5_HEADER_BYTES);
  return true;
}

}  // namespace matout

// ------------------------------------------------------------ nebtool info

namespace {

using namespace matout;

std::string text_of(const matvar_t* v) {
  // A data size of 0 counts as 1 to avoid dividing by zero.
  size_t n = v->nbytes / size_t(v->data_size > 0 ? v->data_size : 1);
  std::string text;
  if (v->data == nullptr) return text;
  if (v->data_size == 1) return std::string(static_cast<const char*>(v->data), v->nbytes);
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = v->data_size == 2 ? static_cast<const uint16_t*>(v->data)[i] : static_cast<const uint32_t*>(v->data)[i];
    if (c < 0x80) {
      text += char(c);
    } else if (c < 0x800) {
      // Code 0xE9 becomes the two bytes C3 A9; in the branch below, 0x20AC becomes E2 82 AC.
      text += char(0xC0 | (c >> 6)), text += char(0x80 | (c & 0x3F));
    } else {
      text += char(0xE0 | (c >> 12)), text += char(0x80 | ((c >> 6) & 0x3F)), text += char(0x80 | (c & 0x3F));
    }
  }
  return text;
}

// Chosen by how the data lies in memory, not by the variable's class. Storage types without a case
// read as 0, and 64-bit integers beyond 2^53 are rounded. The caller checks that the data is
// there.
double number_at(const matvar_t* v, size_t i) {
  const void* d = v->data;
  switch (v->data_type) {
    case MAT_T_DOUBLE:
      return static_cast<const double*>(d)[i];
    case MAT_T_SINGLE:
      return static_cast<const float*>(d)[i];
    case MAT_T_INT32:
      return static_cast<const int32_t*>(d)[i];
    case MAT_T_UINT32:
      return static_cast<const uint32_t*>(d)[i];
    case MAT_T_INT64:
      return double(static_cast<const int64_t*>(d)[i]);
    case MAT_T_UINT64:
      return double(static_cast<const uint64_t*>(d)[i]);
    case MAT_T_UINT8:
      return static_cast<const uint8_t*>(d)[i];
    default:
      return 0;
  }
}

// Copies everything it keeps, so the caller may free `v` afterwards. A null variable gives an
// empty text, and of a struct array only the first element is taken.
MatValue value_of(matvar_t* v) {
  MatValue out;
  if (v == nullptr) return out;
  if (v->class_type == MAT_C_CHAR) return mat_text(text_of(v));
  if (v->class_type == MAT_C_STRUCT) {
    out = mat_struct();
    unsigned n = Mat_VarGetNumberOfFields(v);
    char* const* names = Mat_VarGetStructFieldnames(v);
    for (unsigned i = 0; i < n; ++i) mat_field(out, names[i], value_of(Mat_VarGetStructFieldByIndex(v, i, 0)));
    return out;
  }
  size_t count = 1;
  for (int d = 0; d < v->rank; ++d) count *= v->dims[d];
  if (v->class_type == MAT_C_CELL) {
    out.kind = MatValue::CELL;
    // Only the first dimension is kept and the others fold into columns: a 2x3x4 cell gives `rows`
    // 2 and 24 items, which variable_of would write as 2x12.
    out.rows = v->rank > 0 ? v->dims[0] : 1;
    for (size_t i = 0; i < count; ++i) out.items.push_back(value_of(Mat_VarGetCell(v, int(i))));
    return out;
  }
  out.kind = MatValue::NUMBERS;
  out.rows = v->rank > 0 ? v->dims[0] : 1;
  // Complex or absent data leaves `numbers` empty, although `rows` still holds the first
  // dimension.
  if (v->data != nullptr && !v->isComplex)
    for (size_t i = 0; i < count; ++i) out.numbers.push_back(number_at(v, i));
  return out;
}

const char* class_text(enum matio_classes c) {
  switch (c) {
    case MAT_C_CELL:
      return "cell";
    case MAT_C_STRUCT:
      return "struct";
    case MAT_C_CHAR:
      return "char";
    case MAT_C_DOUBLE:
      return "double";
    case MAT_C_SINGLE:
      return "single";
    case MAT_C_INT32:
      return "int32";
    case MAT_C_UINT32:
      return "uint32";
    case MAT_C_UINT8:
      return "uint8";
    case MAT_C_UINT64:
      return "uint64";
    default:
      return "other";
  }
}

}  // namespace

bool mat_describe(const char* path, MatInfo& info, MatStatus& status) {
  catch_library_messages();
  mat_t* mat = Mat_Open(path, MAT_ACC_RDONLY);
  if (mat == nullptr) {
    status = {MAT_NOT_MAT, last_library_message()};
    return false;
  }
  info.version = Mat_GetVersion(mat) == MAT_FT_MAT73 ? "7.3" : "7";
  const char* header = Mat_GetHeader(mat);
  info.header = header != nullptr ? header : "";
  while (!info.header.empty() && info.header.back() == ' ') info.header.pop_back();
  // This pass reads names, classes and sizes without the data, so listing a file with large
  // columns stays cheap. Each variable is freed in the loop's step, after its details are copied.
  for (matvar_t* v; (v = Mat_VarReadNextInfo(mat)) != nullptr; Mat_VarFree(v)) {
    MatInfo::Item item;
    item.name = v->name != nullptr ? v->name : "";
    item.type = class_text(v->class_type);
    item.dims.assign(v->dims, v->dims + v->rank);
    info.has_meta = info.has_meta || item.name == "meta";
    info.items.push_back(std::move(item));
  }
  if (info.has_meta) {
    // The pass above loaded no values, so meta is read again by name, this time with its data.
    matvar_t* meta = Mat_VarRead(mat, "meta");
    info.meta = value_of(meta);
    Mat_VarFree(meta);
  }
  Mat_Close(mat);
  return true;
}

#endif
