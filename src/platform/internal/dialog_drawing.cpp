/*
 * Draws the dialog's controls with Dear ImGui each frame, from the template and the dialog's
 * values, and a modal message box over them. drawDialog walks the controls in template order, each
 * under its index as ID. It sends clicks through pressControl into `dialog` and `commands`, clicks
 * on the screen image into `channelClicks`, and focus into the shared DialogInteraction, whose
 * keyboard flags it uses up. drawMessageBox is called on every frame while a message is shown, and
 * closeMessageBox dismisses the box without OK.
 */
#include "dialog_drawing.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>

#include "display/presentation.h"
#include "display/text_screen.h"

namespace {

// Only the part from "###" on makes the ID. So the popup shown as "caption###message" is found by
// this constant whatever its caption.
constexpr const char* kMessagePopupId = "###message";
constexpr ImU32 kDisplayBackground = IM_COL32(0, 0, 0, 255);
constexpr ImU32 kStatusTextColour = IM_COL32(0, 0, 0, 255);
constexpr ImU32 kSignYellow = IM_COL32(250, 204, 21, 255);
constexpr ImU32 kSignOutline = IM_COL32(120, 90, 0, 255);
constexpr ImU32 kSignMark = IM_COL32(0, 0, 0, 255);
// A muted channel's row: darkened, with a red bar down the left edge of the image.
constexpr ImU32 kMutedRowShade = IM_COL32(0, 0, 0, 150);
constexpr ImU32 kMutedRowMark = IM_COL32(220, 40, 40, 255);
constexpr float kMutedRowMarkWidths = 0.5f;  // of a text column
// The focus frame lies this many pixels outside the focused control.
constexpr float kFocusFrameMargin = 2.0f;
// Check boxes and radio buttons: the frame's padding above and below the label.
constexpr float kSmallFramePadding = 1.0f;
// The padding left and right of edit boxes; the padding above and below comes from the control's
// height.
constexpr float kEditBoxSidePadding = 3.0f;
// The group box's label starts this far in from the frame's left edge, with this much room
// cleared around it.
constexpr float kGroupLabelIndent = 6.0f;
constexpr float kGroupLabelRoom = 2.0f;
// The message box's text wraps at this fraction of the window's width.
constexpr float kMessageWrapFraction = 0.6f;
constexpr float kMessageButtonWidthFonts = 6.0f;  // in font heights
// The message box's margins and the room between its sign, text and button, in font heights.
constexpr float kMessagePaddingFonts = 1.0f;
constexpr float kMessageSpacingFonts = 0.8f;

// The references that one drawDialog call shares with each control's drawing; it lives only for
// that call.
struct DrawContext {
  DialogInteraction& interaction;
  PlayerDialog& dialog;
  const DialogPicture& picture;
  std::vector<DialogCommand>& commands;
  std::vector<ChannelClick>& channelClicks;
};

ImVec2 topLeft(const PixelRect& rect) { return {static_cast<float>(rect.x), static_cast<float>(rect.y)}; }
ImVec2 bottomRight(const PixelRect& rect) {
  return {static_cast<float>(rect.x + rect.width), static_cast<float>(rect.y + rect.height)};
}
ImVec2 sizeOf(const PixelRect& rect) { return {static_cast<float>(rect.width), static_cast<float>(rect.height)}; }

// ImGui takes labels as terminated strings, and a button's label also makes its ID under the
// control's index.
std::string labelOf(const DialogControl& control) { return std::string(control.text); }

// The value changes only in pressControl, for the mouse as for the keyboard. A command of none is
// not reported.
void giveCommand(DrawContext& context, const DialogControl& control) {
  const DialogCommand command = pressControl(control, context.dialog);
  if (command != DialogCommand::none) context.commands.push_back(command);
}

void drawListBox(DrawContext& context, int index, const PixelRect& rect) {
  DialogInteraction& interaction = context.interaction;
  ImGui::SetCursorScreenPos(topLeft(rect));
  // EndChildFrame must follow BeginChildFrame even when it returns false. Then a pending scroll
  // waits for a frame that draws the list.
  if (!ImGui::BeginChildFrame(ImGui::GetID("list"), sizeOf(rect), ImGuiWindowFlags_AlwaysVerticalScrollbar)) {
    ImGui::EndChildFrame();
    return;
  }
  const std::vector<std::string>& names = context.dialog.listBoxNames;
  for (int name = 0; name < static_cast<int>(names.size()); ++name) {
    ImGui::PushID(name);
    const float left = ImGui::GetCursorPosX();
    // The name is drawn as plain text, so that a path holding "##" shows in full.
    if (ImGui::Selectable("##name", interaction.listSelection == name)) interaction.listSelection = name;
    // The scroll happens only after a keyboard move, so the mouse wheel is not pulled back to the
    // highlight on every frame.
    if (interaction.listSelectionMoved && interaction.listSelection == name) ImGui::SetScrollHereY();
    // The name is laid over the selectable, whose label is empty, starting at the same x.
    ImGui::SameLine(left);
    ImGui::TextUnformatted(names[name].c_str());
    ImGui::PopID();
  }
  // Cleared once every name has had its chance, so the scroll happens on one frame only.
  interaction.listSelectionMoved = false;
  // The list is a child window, not one item, so drawControl's activation test cannot see it. A
  // left click anywhere over it takes the focus here.
  if (ImGui::IsWindowHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) interaction.focusedControl = index;
  ImGui::EndChildFrame();
}

void drawPushButton(DrawContext& context, const DialogControl& control, const PixelRect& rect) {
  ImGui::SetCursorScreenPos(topLeft(rect));
  if (ImGui::Button(labelOf(control).c_str(), sizeOf(rect))) giveCommand(context, control);
}

// AddText makes no ImGui item, so static text takes no clicks and needs no terminated copy.
void drawStaticText(const DialogControl& control, const PixelRect& rect) {
  ImGui::GetWindowDrawList()->AddText(topLeft(rect), ImGui::GetColorU32(ImGuiCol_Text), control.text.data(),
                                      control.text.data() + control.text.size());
}

// Shades each muted channel's row over the image (the image itself is left as it is).
void markMutedRows(ChannelSet muted, const ImVec2& imageTopLeft, const ImVec2& imageSize) {
  ImDrawList* drawList = ImGui::GetWindowDrawList();
  // The image is kTextRows text rows high and kTextColumns columns wide, and channel row r lies
  // kFirstChannelTextRow rows down. Bit r of `muted` marks channel r: with muted 0b101, the first
  // and third channel rows are shaded.
  const float rowHeight = imageSize.y / kTextRows;
  const float markWidth = imageSize.x / kTextColumns * kMutedRowMarkWidths;
  for (int row = 0; row < kDisplayRows; ++row) {
    if (((muted >> row) & 1u) == 0) continue;
    const float top = imageTopLeft.y + (kFirstChannelTextRow + row) * rowHeight;
    drawList->AddRectFilled(ImVec2(imageTopLeft.x, top), ImVec2(imageTopLeft.x + imageSize.x, top + rowHeight), kMutedRowShade);
    drawList->AddRectFilled(ImVec2(imageTopLeft.x, top), ImVec2(imageTopLeft.x + markWidth, top + rowHeight), kMutedRowMark);
  }
}

// A click on the image, on a channel's row: mute (or with Shift, solo) that channel.
void takeChannelClick(DrawContext& context, const ImVec2& imageTopLeft, const ImVec2& imageSize) {
  // InvisibleButton must not be given a zero size, which a collapsed display area can give.
  if (imageSize.x <= 0 || imageSize.y <= 0) return;
  ImGui::SetCursorScreenPos(imageTopLeft);
  // An invisible item over the image catches clicks without covering what is drawn.
  ImGui::InvisibleButton("##screen", imageSize);
  if (!ImGui::IsItemClicked(ImGuiMouseButton_Left)) return;
  // The click's height within the image picks the row. channelRowAt gives nothing for a row that
  // belongs to no channel, so such a click is dropped.
  const std::optional<int> row = channelRowAt(ImGui::GetIO().MousePos.y - imageTopLeft.y, imageSize.y);
  if (row) context.channelClicks.push_back({*row, ImGui::GetIO().KeyShift});
}

void drawDisplayArea(DrawContext& context, const PixelRect& rect) {
  const DialogPicture& picture = context.picture;
  // presented_area works in framebuffer pixels: the rect's window units are multiplied by the
  // pixels per unit, so 640 units at 2 pixels each give 1280.
  const PresentedArea presented = presented_area(static_cast<int>(std::lround(rect.width * picture.framebufferPixelsAcross)),
                                                 static_cast<int>(std::lround(rect.height * picture.framebufferPixelsDown)));
  ImDrawList* drawList = ImGui::GetWindowDrawList();
  drawList->AddRectFilled(topLeft(rect), bottomRight(rect), kDisplayBackground);
  // Divided back into window units for drawing. The image keeps the area's top left corner, and
  // the black background shows wherever the image does not reach.
  const ImVec2 imageSize(presented.width / picture.framebufferPixelsAcross, presented.height / picture.framebufferPixelsDown);
  const ImVec2 imageTopLeft = topLeft(rect);
  drawList->AddImage(picture.screenImage, imageTopLeft, ImVec2(imageTopLeft.x + imageSize.x, imageTopLeft.y + imageSize.y));
  // The shading and the click item come after the image, so they lie over it.
  markMutedRows(context.dialog.mutedChannels, imageTopLeft, imageSize);
  takeChannelClick(context, imageTopLeft, imageSize);
}

void drawEditBox(DrawContext& context, int index, const DialogControl& control, const PixelRect& rect) {
  std::string* text = editBoxText(context.dialog, control.id);
  if (text == nullptr) return;
  const float fontSize = ImGui::GetFontSize();
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                      ImVec2(kEditBoxSidePadding, std::max(0.0f, (rect.height - fontSize) / 2)));
  ImGui::SetCursorScreenPos(topLeft(rect));
  ImGui::SetNextItemWidth(static_cast<float>(rect.width));
  // Given only on the frame after a keyboard move, since drawDialog clears the flag once every
  // control is drawn.
  if (context.interaction.focusedControl == index && context.interaction.focusMovedByKeyboard) {
    ImGui::SetKeyboardFocusHere();
  }
  // The title box shows its text but does not let it be changed.
  const ImGuiInputTextFlags flags = control.id == kTitleBox ? ImGuiInputTextFlags_ReadOnly : ImGuiInputTextFlags_None;
  ImGui::InputText("##edit", text, flags);
  ImGui::PopStyleVar();
}

// Check boxes and radio buttons: the box and its label, centred down the control's place.
void placeSmallControl(const PixelRect& rect) {
  // Callers pop this style variable once the box is drawn.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(kSmallFramePadding, kSmallFramePadding));
  const float height = ImGui::GetFrameHeight();
  // A 20-pixel place and a 15-pixel frame start the box 2.5 pixels down.
  ImGui::SetCursorScreenPos(ImVec2(static_cast<float>(rect.x), rect.y + (rect.height - height) / 2));
}

void drawCheckBox(DrawContext& context, const DialogControl& control, const PixelRect& rect) {
  placeSmallControl(rect);
  // ImGui flips only this copy; the dialog's value flips once, in pressControl, just as with
  // Space.
  bool checked = context.dialog.wavExport;
  if (ImGui::Checkbox(labelOf(control).c_str(), &checked)) giveCommand(context, control);
  ImGui::PopStyleVar();
}

void drawRadioButton(DrawContext& context, const DialogControl& control, const PixelRect& rect) {
  placeSmallControl(rect);
  // RadioButton reports a click even on the button already checked, so its command is given again.
  if (ImGui::RadioButton(labelOf(control).c_str(), context.dialog.displayFix == control.id - kFixRadioFirst)) {
    giveCommand(context, control);
  }
  ImGui::PopStyleVar();
}

// A frame with its label set into the top edge.
void drawGroupBox(const DialogControl& control, const PixelRect& rect) {
  ImDrawList* drawList = ImGui::GetWindowDrawList();
  const float fontSize = ImGui::GetFontSize();
  // The frame's top runs through the middle of the label's line, and the label's box filled with
  // the window background hides the border behind it.
  const ImVec2 frameTopLeft(static_cast<float>(rect.x), rect.y + fontSize / 2);
  drawList->AddRect(frameTopLeft, bottomRight(rect), ImGui::GetColorU32(ImGuiCol_Border));
  const char* label = control.text.data();
  const char* labelEnd = label + control.text.size();
  const ImVec2 labelTopLeft(rect.x + kGroupLabelIndent, static_cast<float>(rect.y));
  const ImVec2 labelSize = ImGui::CalcTextSize(label, labelEnd);
  drawList->AddRectFilled(ImVec2(labelTopLeft.x - kGroupLabelRoom, labelTopLeft.y),
                          ImVec2(labelTopLeft.x + labelSize.x + kGroupLabelRoom, labelTopLeft.y + labelSize.y),
                          ImGui::GetColorU32(ImGuiCol_WindowBg));
  drawList->AddText(labelTopLeft, ImGui::GetColorU32(ImGuiCol_Text), label, labelEnd);
}

void drawFocusFrame(const PixelRect& rect) {
  const ImVec2 margin(kFocusFrameMargin, kFocusFrameMargin);
  const ImVec2 start = topLeft(rect);
  const ImVec2 end = bottomRight(rect);
  ImGui::GetWindowDrawList()->AddRect(ImVec2(start.x - margin.x, start.y - margin.y),
                                      ImVec2(end.x + margin.x, end.y + margin.y),
                                      ImGui::GetColorU32(ImGuiCol_NavHighlight));
}

// The controls that are one ImGui item and take the focus when clicked (the list box takes
// it itself).
bool isClickableItem(ControlKind kind) {
  return kind == ControlKind::pushButton || kind == ControlKind::editBox || kind == ControlKind::checkBox ||
         kind == ControlKind::radioButton;
}

void drawControl(DrawContext& context, int index, const DialogControl& control) {
  const PixelRect rect = controlRect(control, context.picture.scale);
  ImGui::PushID(index);
  switch (control.kind) {
    case ControlKind::listBox: drawListBox(context, index, rect); break;
    case ControlKind::pushButton: drawPushButton(context, control, rect); break;
    case ControlKind::staticText: drawStaticText(control, rect); break;
    case ControlKind::displayArea: drawDisplayArea(context, rect); break;
    case ControlKind::editBox: drawEditBox(context, index, control, rect); break;
    case ControlKind::checkBox: drawCheckBox(context, control, rect); break;
    case ControlKind::groupBox: drawGroupBox(control, rect); break;
    case ControlKind::radioButton: drawRadioButton(context, control, rect); break;
  }
  // IsItemActivated looks at the last item drawn, which for these kinds is the control itself.
  // Static text, group boxes and the display area never take the focus here.
  if (isClickableItem(control.kind) && ImGui::IsItemActivated()) context.interaction.focusedControl = index;
  // Drawn after the control, so the frame lies over it.
  if (context.interaction.focusedControl == index) drawFocusFrame(rect);
  ImGui::PopID();
}

void drawStatusText(const DrawContext& context, const std::vector<DialogControl>& controls) {
  const auto displayArea = std::find_if(controls.begin(), controls.end(),
                                        [](const DialogControl& c) { return c.kind == ControlKind::displayArea; });
  // Without a display area there is no place for the status text.
  if (displayArea == controls.end()) return;
  const PixelRect place = statusTextRect(controlRect(*displayArea, context.picture.scale), context.picture.scale);
  // Drawn after every control, so it lies over the screen image.
  ImGui::GetWindowDrawList()->AddText(topLeft(place), kStatusTextColour, context.dialog.statusText.c_str());
}

// An exclamation sign: a yellow triangle with a mark, one font height and a half tall.
void drawExclamationSign() {
  const float size = ImGui::GetFontSize() * 1.5f;
  const ImVec2 start = ImGui::GetCursorScreenPos();
  ImDrawList* drawList = ImGui::GetWindowDrawList();
  const ImVec2 top(start.x + size / 2, start.y);
  const ImVec2 left(start.x, start.y + size);
  const ImVec2 right(start.x + size, start.y + size);
  drawList->AddTriangleFilled(top, left, right, kSignYellow);
  drawList->AddTriangle(top, left, right, kSignOutline);
  const ImVec2 markSize = ImGui::CalcTextSize("!");
  // The mark is centred under the apex, with its bottom on the triangle's base.
  drawList->AddText(ImVec2(top.x - markSize.x / 2, start.y + size - markSize.y), kSignMark, "!");
  // Draw-list shapes do not move the cursor. This empty item reserves the sign's room, so SameLine
  // can place the text beside it.
  ImGui::Dummy(ImVec2(size, size));
}

}  // namespace

void drawDialog(DialogInteraction& interaction, const std::vector<DialogControl>& controls, PlayerDialog& dialog,
                const DialogPicture& picture, std::vector<DialogCommand>& commands,
                std::vector<ChannelClick>& channelClicks) {
  // Releases whatever item is active, such as an edit box typed into before Tab, so that it stops
  // taking input when the focus moves on.
  if (interaction.focusMovedByKeyboard) ImGui::ClearActiveID();
  DrawContext context{interaction, dialog, picture, commands, channelClicks};
  for (int index = 0; index < static_cast<int>(controls.size()); ++index) drawControl(context, index, controls[index]);
  drawStatusText(context, controls);
  // Cleared only once every control has been drawn, so a focused edit box takes the keyboard on
  // this frame only.
  interaction.focusMovedByKeyboard = false;
}

bool drawMessageBox(const std::string& caption, const std::string& text, bool exclamation) {
  const std::string popupName = caption + kMessagePopupId;
  // Opened on the first call for a message; later frames find it open and only draw it.
  if (!ImGui::IsPopupOpen(kMessagePopupId)) ImGui::OpenPopup(popupName.c_str());
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // Placed on every frame by its middle at the viewport's centre, so it follows a resized window.
  ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  bool okClicked = false;
  const float fontSize = ImGui::GetFontSize();
  // Window padding is read when the window begins, so it is pushed for BeginPopupModal alone.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(fontSize * kMessagePaddingFonts, fontSize * kMessagePaddingFonts));
  // With no open flag, the box has no close button and leaves only by OK or by closeMessageBox.
  const bool open = ImGui::BeginPopupModal(
      popupName.c_str(), nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
  ImGui::PopStyleVar();
  if (open) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(fontSize * kMessageSpacingFonts, fontSize * kMessageSpacingFonts));
    if (exclamation) {
      drawExclamationSign();
      ImGui::SameLine();
    }
    // The text wraps 60% of the window's width past where it starts: 480 units in an 800-unit
    // window.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + viewport->Size.x * kMessageWrapFraction);
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopTextWrapPos();
    const float buttonWidth = ImGui::GetFontSize() * kMessageButtonWidthFonts;
    // Centres the button between the content edges: with content from 16 to 216 and a 78-wide
    // button, it starts at 77, so its middle is at 116.
    ImGui::SetCursorPosX((ImGui::GetWindowContentRegionMax().x + ImGui::GetWindowContentRegionMin().x - buttonWidth) / 2);
    okClicked = ImGui::Button("OK", ImVec2(buttonWidth, 0));
    if (okClicked) ImGui::CloseCurrentPopup();
    ImGui::PopStyleVar();
    ImGui::EndPopup();
  }
  // True only on the frame in which OK closed the box.
  return okClicked;
}

void closeMessageBox() {
  // Nothing to do when no message is shown.
  if (!ImGui::IsPopupOpen(kMessagePopupId)) return;
  // The bare "###message" has the same ID as the captioned name, so this reaches the box that
  // drawMessageBox opened.
  if (ImGui::BeginPopupModal(kMessagePopupId)) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
}
