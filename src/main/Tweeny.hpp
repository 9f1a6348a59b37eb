#pragma once
// tweeny's headers use uint16_t without including <cstdint>: include it first, and tweeny only
// through this header.
#include <cstdint>

#include <tweeny/tweeny.h>
