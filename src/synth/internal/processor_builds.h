#pragma once
// The hot loops of the synthesis are built twice, for processors with AVX2 and for the
// baseline, and the program picks one as it starts:
//   [[ZUWIN_PER_PROCESSOR]] void loop(...);
// The builds differ only in their instructions; integer and double arithmetic stay the same,
// operation for operation, so that every sample is the same whichever build runs.
//
// A build configured with ZUWIN_PROCESSOR_BUILDS=OFF (ZUWIN_ONE_PROCESSOR_BUILD) makes each
// loop once, for the baseline processor: the sanitizer and fuzzing builds, so that they check
// the loops an AVX2 machine otherwise never runs, and count no code that cannot run.
//
// ZUWIN_FLATTENED_PER_PROCESSOR also inlines everything a loop calls into it. clang refuses
// flattening together with per-processor builds; its builds keep the flattening.

#if defined(ZUWIN_ONE_PROCESSOR_BUILD)
#define ZUWIN_PER_PROCESSOR
#define ZUWIN_FLATTENED_PER_PROCESSOR gnu::flatten
#else
#define ZUWIN_PER_PROCESSOR gnu::target_clones("avx2", "default")
#if defined(__clang__)
#define ZUWIN_FLATTENED_PER_PROCESSOR gnu::flatten
#else
#define ZUWIN_FLATTENED_PER_PROCESSOR gnu::flatten, gnu::target_clones("avx2", "default")
#endif
#endif

// ZUWIN_CHANNEL_LANES: the chip may take its channels in AVX2 vector lanes, on x86-64
// processors that have AVX2 (checked as the program runs), in the builds for several
// processors only.
#if defined(__x86_64__) && !defined(ZUWIN_ONE_PROCESSOR_BUILD)
#define ZUWIN_CHANNEL_LANES 1
#else
#define ZUWIN_CHANNEL_LANES 0
#endif
