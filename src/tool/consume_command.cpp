// nebtool consume
#include "tool.h"

int tool_consume(int, char**) {
  tool_error("consume: not available yet");
  return TOOL_USAGE;
}
