// Input files: the CONSUME selection file with its listing, the text
// parameter list, the parameter dictionary, the text fields they share and
// the recognition of a file's kind from its first bytes. Every parser takes
// the file's bytes and prints nothing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base.h"
#include "pdd.h"
#include "recording.h"

constexpr int32_t MAX_CONFIG_RECORDS = 16384;
constexpr uint32_t CONFIG_RECORD_SIZE = 96;
constexpr uint32_t VALUE_BUFFER_WORDS = 262144;  // 1 MiB
extern const char CONFIG_LOG_NAME[];             // "config_log.txt"

// CONSUME file: count (u32), then `count` records of 96 bytes:
//   0 Func, 4 Inst, 8 Chan, 12 Param (signed 32-bit key parts)
//   16 Ptype, 20 PRate (signed), 24 DPADR (unsigned), 28 DPSIZE (words)
//   32 name[64], NUL-ended or full
struct ConfigRecord {
  int32_t func, inst, chan, param;
  int32_t ptype;
  int32_t prate;
  uint32_t dpadr;
  int32_t dpsize;
  char name[65];  // whole name, terminated
};

ConfigRecord decode_config_record(const uint8_t* bytes);

// True when a file of `file_size` bytes whose first `count` bytes are
// `bytes` looks like a selection file: a count of at most
// MAX_CONFIG_RECORDS and exactly that many records after it. Nothing is
// opened or printed.
bool looks_like_selection(const uint8_t* bytes, size_t count, uint64_t file_size);

struct DMapEntry {
  int32_t registry_index;  // -1: not usable (not in the registry, or unsafe)
  int32_t param_type;
  int32_t rate;
  uint32_t dp_address;
  int32_t dp_size;
  int32_t group_status_param;
  int32_t buffer;
  int32_t buffer_size;
  int32_t checksum_kind;
  int32_t rate_group;
  int32_t buffer_status_param;
  char name[64];
};

// Bytes of a Binary, Bitfield or Text value a row shows for an entry of
// `dp_size` words: DPSIZE words, none for a size below one, never more than
// the value buffer holds.
inline uint32_t selection_shown_bytes(int32_t dp_size) {
  if (dp_size <= 0) return 0;
  uint64_t bytes = uint64_t(dp_size) * 4;
  return bytes > uint64_t(VALUE_BUFFER_WORDS) * 4 ? VALUE_BUFFER_WORDS * 4 : uint32_t(bytes);
}

struct SelectionTable {
  DMapEntry entries[MAX_CONFIG_RECORDS];
  uint32_t count;
};

// Results of the selection step other than a count.
constexpr int32_t SELECTION_LISTING_FAILED = -1;  // the listing cannot be created (nebcsv's step)
constexpr int32_t SELECTION_OPEN_FAILED = -2;     // selection file cannot be opened
constexpr int32_t SELECTION_TOO_MANY = -3;        // count above MAX_CONFIG_RECORDS
constexpr int32_t SELECTION_TRUNCATED = -4;       // file ends before its records do
// The open or a read was ended by a signal (EINTR: a FIFO with no writer or
// no data, and a stop signal); nothing is logged as a failure.
constexpr int32_t SELECTION_INTERRUPTED = -5;

// Why a selection record cannot be converted (its entry's registry_index
// is -1): its key is not in the registry, its value or its Status
// parameter lies outside its buffer, or its bytes do not fit the value
// buffer.
enum SelectionProblem : int32_t {
  ENTRY_USABLE = 0,
  ENTRY_NOT_FOUND = 1,
  ENTRY_OUTSIDE_BUFFER = 2,
  ENTRY_TOO_LARGE = 3
};

// Why an entry cannot be read as selected, in words; for ENTRY_USABLE, the
// reason an entry of another type than the registry's is not read as given.
const char* selection_problem_text(SelectionProblem problem);

// Fills `entry` from record number `index` of a selection, resolved against
// the registry, and appends its listing lines to `listing` (nullptr: none);
// a type that differs from the registry's is replaced by the registry's.
// load_consume_config does this for every record of its file.
SelectionProblem load_config_record(const Pdd& pdd, const ConfigRecord& record, uint32_t index,
                                    DMapEntry& entry, std::string* listing);

// A selection record that is not converted as the file gives it: its
// problem, or ENTRY_USABLE for a type that differs from the registry's.
struct SelectionIssue {
  uint32_t index;
  SelectionProblem problem;
  char name[65];  // the record's name, NUL-ended
};

// What loading a selection file found, for the program's messages.
struct SelectionLoad {
  int32_t status = 0;       // the result of load_consume_config
  bool count_read = false;  // the bytes hold the count word
  uint32_t count = 0;       // the file's count of records
  uint32_t read = 0;        // records read and resolved
  // The listing text after its first line (the file's name): the count and
  // every record read; a SELECTION_TRUNCATED end is left to the caller.
  std::string listing;
  std::vector<SelectionIssue> issues;  // in record order
  std::vector<ConfigRecord> records;   // the records read, when the reader keeps them
};

// Loads the selection file's bytes into `table`, resolving each record
// against the registry, and fills `load`: the listing of the file and of
// every resolution, and the records that are not converted as given.
// Returns the entry count (0..16384) or SELECTION_TOO_MANY,
// SELECTION_TRUNCATED (the bytes end before the count word or before the
// last record; no entry is filled from a partial record). Opening and
// reading the file (SELECTION_OPEN_FAILED, SELECTION_INTERRUPTED) is the
// program's part.
int32_t load_consume_config(const uint8_t* bytes, size_t size, const Pdd& pdd, SelectionTable& table,
                            SelectionLoad& load);

// ------------------------------------------------------------ parameter lists

// A selection record given by key (a line of a parameter list, a name of a
// dictionary, a key a program was given), to be completed from the registry.
struct ParamListEntry {
  int line;  // line of the list, from 1
  ConfigRecord record;
  bool has_ptype, has_dpsize;  // given in the list (the others default to 0)
};

struct ParamListError {
  int line;             // 0: the list as a whole
  std::string message;  // without the line number
};

// Completes and checks the entries against a registry whose tables are
// open (pdd_open_tables), or against none (`pdd` nullptr: Ptype must then
// be given, and DPSIZE too for the byte types). Ptype and DPSIZE left out
// come from the registry: the type of the table holding the key, and for
// Binary, Bitfield and Text the row's length in 32-bit words rounded up (1
// for every other type). A key the registry lacks, or a given type other
// than the registry's, is an error unless `allow_missing`; a key the
// registry lacks then needs its Ptype given. Prints nothing.
bool resolve_param_list(std::vector<ParamListEntry>& entries, const Pdd* pdd, bool allow_missing,
                        ParamListError& error);


// ------------------------------------------------------------ text fields

// A whole text as a number: an optional sign, then decimal digits or 0x and
// hexadecimal digits. False for anything else, or a value outside min..max.
bool parse_number(const char* text, int64_t min, int64_t max, int64_t& out);

// A parameter type given by name ("Float", "Unsigned Int", ..., case and
// blanks ignored, also "UInt" and "Enum") or by number (any 32-bit code).
bool parse_param_type(const char* text, int32_t& code);

// The type's name for a code that names one, otherwise the code in decimal.
std::string param_type_text(int32_t code);

// Splits one line into comma-separated fields. Unquoted fields lose the
// blanks and tabs around them; a field in double quotes is taken as it
// stands, "" inside it being one quote. False for a quote that is not
// closed or text after a closing quote.
bool split_csv_line(const std::string& line, std::vector<std::string>& fields);

// Appends `field`, in double quotes when it holds a comma, a quote, a line
// end or blanks at either end (so split_csv_line gives it back unchanged).
void append_csv_field(std::string& out, const std::string& field);

// ------------------------------------------------------------ parameter list files


// Header line of the list, as `nebtool consume show` writes it.
extern const char PARAM_LIST_HEADER[];

// Parses a whole list. False at the first bad line, with the reason.
bool parse_param_list(const std::string& text, std::vector<ParamListEntry>& entries, ParamListError& error);
// The same from the list file's bytes.
bool parse_param_list(const uint8_t* bytes, size_t size, std::vector<ParamListEntry>& entries,
                      ParamListError& error);

// The 96-byte record of the selection file (inverse of decode_config_record).
void encode_config_record(const ConfigRecord& record, uint8_t* bytes);

// A whole selection file: the count and one record per entry.
std::vector<uint8_t> selection_file_bytes(const std::vector<ParamListEntry>& entries);

// One list line for a record, every field given (no line end).
std::string param_list_line(const ConfigRecord& record);

// The message for an error of the list in file `file`: "FILE:LINE: text",
// or "FILE: text" for the list as a whole.
std::string param_list_error_text(const std::string& file, const ParamListError& error);

// True when a file of `file_size` bytes whose first `count` bytes are
// `bytes` looks like a parameter list: text (no control bytes but tab,
// line feed and carriage return, no NUL) that is not empty and holds a
// comma. Nothing is opened or printed.
bool looks_like_param_list(const uint8_t* bytes, size_t count, uint64_t file_size);

// ------------------------------------------------------------ dictionary

// A parameter dictionary: the names, units, descriptions and value labels
// engineers export from their interface documents, one CSV line a parameter.
struct DictLabel {
  uint32_t value;  // enumerations: the value; bit names: the bit number (0..31, or more for long Bitfields)
  std::string text;
  int64_t written = 0;  // the number as the file gives it (-1 stays -1; a hex value is its 32-bit pattern)
  bool hex = false;     // written in 0x hex
};
struct DictEntry {
  int32_t func = 0, inst = 0, chan = 0, param = 0;
  std::string name, unit, description;
  std::vector<DictLabel> values;  // "0=OFF;1=ON;2=FAULT", by value
  std::vector<DictLabel> bits;    // "bit0=WOW;bit3=FAULT", by bit number
  int line = 0;                   // line in the file
};
struct Dictionary {
  std::vector<DictEntry> entries;  // in file order
  // Indexes into entries sorted by key and by name; parse_dictionary fills
  // them. A Dictionary built by hand without them is searched entry by entry.
  std::vector<uint32_t> by_key, by_name;
};
struct DictError {
  int line = 0;  // 0: the file as a whole
  std::string message;
};
// UTF-8 CSV with a header line naming the columns (case-insensitive): Func,
// Inst, Chan, Param, name, and optionally unit, description, labels (any
// order, other columns ignored; quoted fields with doubled quotes; decimal or
// 0x numbers; blank lines and '#' comment lines skipped; a UTF-8 byte-order
// mark skipped). Names unique, keys unique; a duplicate key or name, a bad
// number, a missing column or a label that does not parse is an error with
// its line. Prints nothing.
bool parse_dictionary(const uint8_t* bytes, size_t size, Dictionary& out, DictError& error);
const DictEntry* dict_find_key(const Dictionary& d, int32_t func, int32_t inst, int32_t chan, int32_t param);
const DictEntry* dict_find_name(const Dictionary& d, const std::string& name);  // exact name
// A glob (*, ?, [abc], [a-z], [!abc]) matched case-insensitively (ASCII).
bool glob_match(const char* pattern, const char* text);
// Entries whose name matches any of the patterns, in dictionary order, each once.
std::vector<const DictEntry*> dict_pick(const Dictionary& d, const std::vector<std::string>& patterns);
// The label of an enumerated value (nullptr: none); the names of a
// Bitfield's set bits joined by '|' (bytes in the value's little-endian
// order; bit n is bit n%8 of byte n/8), empty when no named bit is set.
const char* dict_value_label(const DictEntry& e, uint32_t value);
std::string dict_bit_names(const DictEntry& e, const uint8_t* bytes, size_t count);

// Whether every label of `e` names what a parameter of registry type
// `type` can show: a bit below the value's width (`bytes`, the registry's
// length, for Binary, Bitfield and Text; 8 bits for Enumerated and Status,
// 32 for the others) and, for the integer types, a value the type's read
// gives (0..255 for Enumerated and Status; an Int's values from -2^31, an
// Unsigned Int's from 0, a hex value as the 32-bit pattern). False with the
// first label that is not, in words ("label bit40=WOW: ..."). Value labels
// of the other types are not judged.
bool dict_labels_fit(const DictEntry& e, int32_t type, uint32_t bytes, std::string& reason);

// A parameter list whose lines may give a name alone (and whose header may
// be the single column "name"), turned into the keyed list it stands for:
// each such line becomes "Func,Inst,Chan,Param,name" from the dictionary,
// on the same line number; the other lines stay as they are. False with
// the line of a name the dictionary lacks.
bool expand_named_list(const std::string& text, const Dictionary& dictionary, const char* dictionary_path,
                       std::string& out, ParamListError& error);

// The entries of a parameter list's text in every form it may take: keyed
// lines, and with a dictionary (`dictionary_path` names it in messages)
// lines of a name alone, under a header "name" or none (expand_named_list).
// False with the line and the reason; without a dictionary, a dictionary
// given as the list is said to be one (line 0) and a line of a name alone
// is told that it needs one. Every front end reads a list through this.
bool param_list_entries(const std::string& text, const Dictionary* dictionary, const char* dictionary_path,
                        std::vector<ParamListEntry>& entries, ParamListError& error);

// The keyed list ("Func,Inst,Chan,Param,name" lines) of the dictionary
// entries whose names match any of the patterns, in dictionary order, each
// on its dictionary line number (blank lines between), so parse_param_list
// and resolve_param_list report the dictionary's lines. The patterns that
// match no name go to `unmatched`; false (line 0) when none matches any.
bool picked_list(const Dictionary& dictionary, const std::vector<std::string>& patterns, std::string& out,
                 ParamListError& error, std::vector<std::string>* unmatched = nullptr);

// ------------------------------------------------------------ input kinds
//
// Every input is recognised from its first bytes and its size before it is
// parsed, so that a file of another kind (a recording given as registry, a
// parameter list as selection file) is named as such instead of getting a
// parser's message about its bytes.

enum InputKind : int { INPUT_RECORDING = 0, INPUT_REGISTRY, INPUT_SELECTION, INPUT_PARAM_LIST, INPUT_KINDS };

// How many first bytes the classification looks at: a first segment's
// dataset prefix and the start of its first frame record.
constexpr size_t INPUT_PROBE_BYTES = size_t(DATASET_PREFIX_SIZE) + 64;

// The kinds (bit 1 << kind) that a file of `file_size` bytes whose first
// `count` bytes are `bytes` looks like; 0 for none. Pure: no file is opened.
unsigned classify_input(const uint8_t* bytes, size_t count, uint64_t file_size);

// "registry", "selection file", ... (for "a registry").
const char* input_kind_name(InputKind kind);
