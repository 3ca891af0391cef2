// nebtool recording
#include "tool.h"

int tool_recording(int, char**) {
  tool_error("recording: not available yet");
  return TOOL_USAGE;
}
