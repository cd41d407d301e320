// The 256 register-list handlers of each stack instruction, indexed by its postbyte. The handler
// runs after the postbyte has been read.
#pragma once

#include <array>

#include "cpu/handlers.h"

extern const std::array<OpHandler, 256> pshs_lists;
extern const std::array<OpHandler, 256> puls_lists;
extern const std::array<OpHandler, 256> pshu_lists;
extern const std::array<OpHandler, 256> pulu_lists;
