// Whether the converters take the loops written for instruction sets beyond the x86-64 baseline where the
// processor has them (ProcessorExtensions.cpp). They give the same bytes as the portable loops, which the
// tests run on any machine by lowering the ceiling below.
#pragma once

namespace zv {

// The instruction sets, each level holding the ones below it.
enum class TProcessorLevel { Portable, Sse41, Avx2, Avx512 };

// SSE4.1, for the nearest-colour search of one colour at a time (the error diffusion's and the ordered
// dither's).
bool UseSse41();
// AVX2, for the black-and-white halftone's vector chain.
bool UseAvx2();
// AVX-512 F, BW, VL and VBMI, for the 8-bit to true-colour expansion's byte permutes, the nearest-colour
// search of four pixels at a time and the narrowing of its candidate lists.
bool UseAvx512Vbmi();

// Whether the processor has every instruction set of Level.
bool ProcessorHas(TProcessorLevel Level);
// The highest level the converters use (Avx512 by default: whatever the processor has); Portable, every
// converter takes its portable loops.
void LimitProcessorExtensions(TProcessorLevel Ceiling);

}  // namespace zv
