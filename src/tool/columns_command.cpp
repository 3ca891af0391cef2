// nebtool columns
#include "tool.h"

int tool_columns(int, char**) {
  tool_error("columns: not available yet");
  return TOOL_USAGE;
}
