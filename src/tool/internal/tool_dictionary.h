// nebtool's use of a parameter dictionary (src/output's Dictionary): loading
// one with its messages, and parameter lists and selections made of names.
#pragma once

#include <string>
#include <vector>

#include "output.h"
#include "inputs.h"

// Reads and parses the dictionary `path`. TOOL_OK, or TOOL_BAD_INPUT with
// "PATH:LINE: reason" (or "PATH: reason") on standard error.
int load_tool_dictionary(const char* path, Dictionary& dictionary);

// A parameter list whose lines may give a name alone (and whose header may
// be the single column "name"), turned into the keyed list it stands for:
// each such line becomes "Func,Inst,Chan,Param,name" from the dictionary,
// on the same line number; the other lines stay as they are. False with
// the line of a name the dictionary lacks.
bool expand_named_list(const std::string& text, const Dictionary& dictionary, const char* dictionary_path,
                       std::string& out, ParamListError& error);

// The keyed list ("Func,Inst,Chan,Param,name" lines) of the dictionary
// entries whose names match any of the patterns, in dictionary order, each
// on its dictionary line number (blank lines between), so parse_param_list
// and resolve_param_list report the dictionary's lines. False (line 0)
// when a pattern matches no name.
bool picked_list(const Dictionary& dictionary, const std::vector<std::string>& patterns, std::string& out,
                 ParamListError& error);
