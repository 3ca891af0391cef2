// nebtool convert
#include "tool.h"

int tool_convert(int, char**) {
  tool_error("convert: not available yet");
  return TOOL_USAGE;
}
