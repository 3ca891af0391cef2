// Text helpers of nebtool: numbers as users type them, parameter type
// names, and CSV fields in both directions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
