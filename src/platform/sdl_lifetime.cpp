#include "platform/sdl_lifetime.h"

#include <SDL.h>

void quitSdlSubsystems(std::uint32_t subsystems) {
  SDL_QuitSubSystem(subsystems);
  // SDL_Quit runs only once no subsystem remains initialised.
  if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
}
