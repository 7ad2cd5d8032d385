#pragma once
// Headless forms (Forms.h) on a character-cell screen (Terminal.h). The renderer
// draws a form and its controls from their own geometry, a character cell standing
// for TLabel::CharWidth by TLabel::LineHeight pixels (the labels' own measure, so a
// caption fits the width its label was given), and turns keys into form input.
// While it lives it is the modal runner and the message-box hook: ShowModal of any
// dialog runs on the terminal until the form has a modal result.
//
// Since screens are read as text as well (a person's eyes, capture-pane), the focus
// shows in the characters too: the focused control's brackets become '>' and '<'
// (">text<", "> OK <", ">x<"), a focused list marks its selected item with '>'
// (an unfocused one with '*').
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/Dialogs.h"
#include "host/Forms.h"
#include "host/HostExport.h"
#include "host/Terminal.h"

namespace host {

class QDB_API TFormRenderer {
public:
  static constexpr int CellWidth = TLabel::CharWidth;
  static constexpr int CellHeight = TLabel::LineHeight;

  // Installs the renderer as modal runner and message-box hook; the destructor
  // puts the previous ones back.
  explicit TFormRenderer(TTerminal& terminal);
  ~TFormRenderer();
  TFormRenderer(const TFormRenderer&) = delete;
  TFormRenderer& operator=(const TFormRenderer&) = delete;

  TTerminal& Terminal() const noexcept { return terminal_; }

  // What lies under the dialogs (a program's own screen); drawn first.
  std::function<void(TTerminal& Terminal)> OnDrawBackground;

  // A rectangle of cells.
  struct TCellRect {
    int Row = 0;
    int Column = 0;
    int Height = 0;
    int Width = 0;
  };
  // Where the client area of Form goes: centred for the centring positions,
  // else at its Left and Top, kept on the screen where it fits.
  TCellRect ClientArea(const TCustomForm& Form) const;
  // A size in pixels as cells, rounded to the nearest, at least one.
  static int Columns(int Pixels);
  static int Rows(int Pixels);

  // Draws the background and every form being run, the innermost on top, and
  // places the text cursor; does not refresh.
  void Draw();
  // Runs Form until it has a modal result; a terminal with no keys left (a memory
  // terminal) ends the run too. An exception from an event handler is shown in a
  // message box and the form stays.
  void RunModal(TCustomForm& Form);
  // A key as form input; true when something used it.
  static bool DeliverKey(TCustomForm& Form, const TKey& Key);
  // A message box on the terminal: the text, and OK, OK and Cancel, or Yes and No.
  int ShowMessageBox(const std::string& Text, const std::string& Caption, uint32_t Flags);

private:
  void DrawForm(const TCustomForm& Form);
  void DrawChildren(const TWinControl& Parent, const TCellRect& Clip, std::vector<const TComboBox*>& DroppedDown);
  void DrawLabel(const TLabel& Label, const TCellRect& Clip, std::map<int, int>& CaptionEnds);
  void DrawControl(const TControl& Control, const TCellRect& Clip, std::vector<const TComboBox*>& DroppedDown);
  void DrawDropDown(const TComboBox& Combo);
  TCellRect ControlRect(const TControl& Control) const;

  TTerminal& terminal_;
  std::vector<TCustomForm*> running_;
  TModalRunner previousRunner_;
  TMessageBoxHook previousMessageBox_;
};

}  // namespace host
