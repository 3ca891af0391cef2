// values_dataset DIR: writes DIR/REC.01 (with its registry embedded) and
// DIR/select.cfg for the Python module's tests of Text and Bitfield values,
// through the fixture writer.
//
// One bus message per frame at decode-area offset 0x3000 fills buffer 0
// (56 bytes, CRC-32, rate group 0 with divisor 1: a row shows the data of
// the frame before):
//   0  Text, 8 bytes       8  Text, 3 bytes       12 Bitfield, 1 byte
//   16 Bitfield, 2 bytes   20 Bitfield, 3 bytes   24 Bitfield, 4 bytes
//   28 Bitfield, 8 bytes   36 Unsigned Int        40 Binary, 4 bytes
//   44 Status (0)          48 sequence word       52 checksum word
// Every fifth frame's checksum is wrong, so rows are masked.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

using fixture::Bytes;

constexpr uint32_t BUFFER_SIZE = 56;

uint32_t key_fi() { return fixture::key_func_inst(10, 1); }
uint32_t key_cp(uint32_t param) { return fixture::key_chan_param(1, param); }

Bytes registry() {
  fixture::RegistrySpec s;
  s.add_slot(1, 0);
  s.add_slot_message(0x3000, 0);
  s.add_message(0, 1, 0);
  s.add_segment(0, 0);
  s.add_message_header(key_cp(100), key_fi(), 0);
  s.add_rate_group(0, 1);
  s.add_copy(0, BUFFER_SIZE, 0);
  s.add_buffer(key_cp(100), key_fi(), BUFFER_SIZE, 2, 0, 0);
  s.add_status_param(key_cp(10), key_fi(), 44, 0xFF, 0, 0, 0);  // every value's Status word, 0
  s.add_bytes_param(14, key_cp(1), key_fi(), 0, 8, 0, 0);
  s.add_bytes_param(14, key_cp(2), key_fi(), 8, 3, 0, 0);
  const uint32_t bitfields[][2] = {{12, 1}, {16, 2}, {20, 3}, {24, 4}, {28, 8}};
  for (uint32_t i = 0; i < 5; ++i) s.add_bytes_param(9, key_cp(3 + i), key_fi(), bitfields[i][0], bitfields[i][1], 0, 0);
  s.add_int_param(15, key_cp(8), key_fi(), 36, 0xFFFFFFFF, 0, 0, 0, 0);
  s.add_bytes_param(8, key_cp(9), key_fi(), 40, 4, 0, 0);
  return fixture::build_registry(s);
}

// The texts the frames carry in turn: padding, an inner NUL, Latin-1 bytes,
// UTF-8 bytes (each byte one character), control bytes, all NULs, full width.
const std::string TEXTS[] = {
    "ABCDEFGH",
    std::string("AB\0\0\0\0\0\0", 8),
    std::string("A\0B\0\0\0\0\0", 8),
    std::string("caf\xe9\0\0\0\0", 8),
    std::string("\xc3\xa9t\xe9\0\0\0\0", 8),
    std::string("\xff\x80\x01 x\\\0\0", 8),
    std::string(8, '\0'),
};
const std::string SHORT_TEXTS[] = {"x\xe9", std::string("\0\0\0", 3), "abc"};

Bytes frame_of(uint32_t f) {
  Bytes frame = fixture::make_frame(0x6200, f, fixture::irig_words(123, 14, 5, int(f % 60), 0));
  Bytes buffer(BUFFER_SIZE, 0);
  const std::string& text = TEXTS[f % 7];
  memcpy(&buffer[0], text.data(), 8);
  memcpy(&buffer[8], SHORT_TEXTS[f % 3].data(), 3);
  // Bitfield bytes with the top bit set in some, the first byte the lowest.
  for (uint32_t k = 0; k < 24; ++k) buffer[12 + k] = uint8_t((f * 37 + k * 91) ^ (k % 2 ? 0x80 : 0));
  buffer[24] = 3, buffer[25] = buffer[26] = buffer[27] = 0;  // the 4-byte Bitfield reads 0x00000003 ...
  if (f % 2 == 0) buffer[27] = 0xF0;                         // ... or 0xF0000003
  fixture::put_u32(buffer, 36, 1000 + f);
  fixture::put_u32(buffer, 40, 0xA1B2C3D4u ^ f);
  fixture::seal_buffer(buffer, 2, f);
  if (f % 5 == 0) buffer[0] ^= 0x20;  // after the checksum: a mismatch
  fixture::put_area_bytes(frame, 0x6200, 0x3000, buffer.data(), buffer.size());
  return frame;
}

fixture::SelectionRecord entry(int32_t param, int32_t ptype, const char* name, int32_t dpsize) {
  fixture::SelectionRecord r;
  r.func = 10, r.inst = 1, r.chan = 1, r.param = param;
  r.ptype = ptype;
  r.dpsize = dpsize;
  r.name = name;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: values_dataset DIR\n");
    return 1;
  }
  std::string dir = argv[1];
  std::vector<Bytes> frames;
  for (uint32_t f = 1; f <= 60; ++f) frames.push_back(frame_of(f));
  fixture::write_segment(dir + "/REC.01", fixture::dataset_prefix(1394010423, registry()), frames);
  fixture::write_file(dir + "/select.cfg",
                      fixture::build_selection({entry(1, 4, "LABEL", 2), entry(2, 4, "TAG", 1),
                                                entry(3, 8, "FLAGS1", 1), entry(4, 8, "FLAGS2", 1),
                                                entry(5, 8, "FLAGS3", 1), entry(6, 8, "FLAGS4", 1),
                                                entry(7, 8, "FLAGS8", 2), entry(8, 5, "COUNT", 1),
                                                entry(9, 2, "RAW", 1)}));
  return 0;
}
