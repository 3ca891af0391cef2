// Recognising an input file's kind from its first bytes.
#include "inputs.h"

// Runs each probe independently and collects the answers as bits, so a file may match more than
// one kind, or none, which gives 0. input_kind_name takes a single kind, not this mask, and puts
// it into words.
unsigned classify_input(const uint8_t* bytes, size_t count, uint64_t file_size) {
  unsigned kinds = 0;
  if (looks_like_recording(bytes, count, file_size) || looks_like_dataset_prefix(bytes, count, file_size))
    kinds |= 1u << INPUT_RECORDING;
  if (looks_like_registry(bytes, count, file_size)) kinds |= 1u << INPUT_REGISTRY;
  if (looks_like_selection(bytes, count, file_size)) kinds |= 1u << INPUT_SELECTION;
  if (looks_like_param_list(bytes, count, file_size)) kinds |= 1u << INPUT_PARAM_LIST;
  return kinds;
}

const char* input_kind_name(InputKind kind) {
  switch (kind) {
    case INPUT_RECORDING:
      return "recording";
    case INPUT_REGISTRY:
      return "registry";
    case INPUT_SELECTION:
      return "selection file";
    case INPUT_PARAM_LIST:
      return "parameter list";
    // The end marker is no kind and shares the general word below.
    case INPUT_KINDS:
      break;
  }
  return "file";
}
