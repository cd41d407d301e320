// The indexed forms themselves are in addressing.h; this is the machine-wide postbyte they record.
#include "cpu/addressing.h"

uint8_t idx_postbyte;
