// Parameter lists: the text form of a selection file that people write.
//
// One parameter a line, fields separated by commas:
//
//   Func, Inst, Chan, Param, name [, Ptype [, PRate [, DPADR [, DPSIZE]]]]
//
// Numbers are decimal or 0x hexadecimal; Ptype is a type name ("Float",
// "Unsigned Int", ...) or its code. An empty optional field counts as left
// out. A name holding commas, quotes or blanks at its ends is written in
// double quotes ("" for a quote). Blank lines and lines starting with '#'
// are skipped, and the first line may be a header naming the columns in
// this order. Key parts must fit their packed widths (Func and Inst 16
// bits, Chan 8, Param 24), a name the record's 64 bytes.
//
// Ptype and DPSIZE left out come from the registry (resolve_param_list,
// src/output). PRate and DPADR left out are 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "output.h"

struct Pdd;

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
