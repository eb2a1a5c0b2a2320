#pragma once
// SDL is started a part at a time: the window takes video and timers, the sound device audio.

#include <cstdint>

// Releases SDL's parts `subsystems` (SDL_INIT_... flags); once none is left in use, shuts
// SDL down altogether, so that what it holds besides (its D-Bus connection) is freed too.
void quitSdlSubsystems(std::uint32_t subsystems);
