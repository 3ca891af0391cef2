// nebtool registry
#include "tool.h"

int tool_registry(int, char**) {
  tool_error("registry: not available yet");
  return TOOL_USAGE;
}
