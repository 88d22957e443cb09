// Fixed-width integer helpers shared by the daemon and the client library.
// Their narrowing, wrap-around and truncation are part of every result
// computed with them. Division by zero and INT32_MIN / -1 never trap: they
// return the defined values documented in velkmath.cpp.
#pragma once

#include <cstdint>

uint32_t shru32(uint32_t value, uint32_t count);
uint32_t shlu32(uint32_t value, uint32_t count);
uint32_t mulu32u32(uint32_t a, uint32_t b);
int32_t divu32u32(int32_t a, int32_t b);
uint32_t modu32u32(uint32_t a, uint32_t b);
uint32_t umd3216(uint32_t a, uint32_t b, uint32_t c);
int32_t muldivs32s16(int32_t a, int32_t b, int32_t c);
