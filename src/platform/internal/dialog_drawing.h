#pragma once
// Drawing the dialog with Dear ImGui, one control of the template at a time, and the modal
// message box over it. Called between ImGui::NewFrame and ImGui::Render.

#include <string>
#include <vector>

#include "app/player_dialog.h"
#include "platform/desktop_layout.h"
#include "platform/dialog_keyboard.h"

// What the drawing needs beyond the dialog's values.
struct DialogPicture {
  UnitScale scale;
  void* screenImage;         // the text screen's texture
  float framebufferPixelsAcross;  // drawable pixels per window pixel (1 but on HiDPI back ends)
  float framebufferPixelsDown;
};

// Draws every control of the template at its place and the status text beside the display
// area, the rows of muted channels marked over the text screen. Clicked controls take the
// focus; the commands they give are appended to `commands`, clicks on channel rows to
// `channelClicks`.
void drawDialog(DialogInteraction& interaction, const std::vector<DialogControl>& controls, PlayerDialog& dialog,
                const DialogPicture& picture, std::vector<DialogCommand>& commands,
                std::vector<ChannelClick>& channelClicks);

// Draws `text` in a modal box captioned `caption` (with an exclamation sign when asked) and one OK button,
// centred on the window. Returns whether OK was clicked.
bool drawMessageBox(const std::string& caption, const std::string& text, bool exclamation);

// Closes the modal box while no message is waiting.
void closeMessageBox();
