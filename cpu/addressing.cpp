// The indexed forms themselves are in addressing.h; this is the machine-wide postbyte they record
// and the general decoding for callers outside a slice.
#include "cpu/addressing.h"

uint8_t idx_postbyte;

uint16_t ea_indexed() {
    SliceRegisters in_slice;
    uint8_t postbyte = fetch8();
    idx_postbyte = postbyte;
    return idx_table[postbyte & 0x9F](postbyte);
}
