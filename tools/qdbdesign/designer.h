#pragma once
// The screen of qdbdesign: the palette page, the data module's components and the
// object inspector of the selected one, on a character-cell terminal. The
// property and component editors run as they are registered; their dialogs come
// up through the form renderer.
//
//   Tab, Shift+Tab  the next or previous pane: palette, components, properties
//   arrows          choose in the pane
//   Enter           palette: drop the class chosen onto the data module;
//                   components: the component editor's double-click command;
//                   properties: the property's editor (its dialog, its list of
//                   values, or a line to type the value on)
//   Del             components: delete the component (asking first)
//   r               rename the selected component
//   F3, m           the component editor's commands as a menu
//   F2              save the form file
//   F10, q          quit (asking first when there are unsaved changes)
#include <memory>
#include <string>
#include <vector>

#include "host/DesignIntf.h"
#include "host/FormRenderer.h"
#include "host/Terminal.h"
#include "tools/qdbdesign/document.h"

namespace qdbdesign {

class TDesignerScreen {
public:
  enum TPane { pnPalette, pnComponents, pnProperties };

  // Installs the form renderer on Terminal for the life of the screen.
  TDesignerScreen(TDocument& document, host::TTerminal& terminal);
  ~TDesignerScreen();
  TDesignerScreen(const TDesignerScreen&) = delete;
  TDesignerScreen& operator=(const TDesignerScreen&) = delete;

  // Draws the screen (and any dialog open) and shows it.
  void Show();
  // One key; false once the person quit.
  bool HandleKey(const host::TKey& Key);
  // Keys until the person quits or the terminal has none left.
  void Run();

  TPane Pane() const noexcept { return pane_; }
  host::TComponent* SelectedComponent() const;
  // The message line: what the last command did or why it failed.
  const std::string& Status() const noexcept { return status_; }

private:
  void DrawMain(host::TTerminal& Terminal);
  void Move(int Delta);
  void Enter();
  void SelectComponent(int Index);
  void ReadProperties();
  void EditProperty(host::TPropertyEditor& Editor);
  void ShowMenu();
  void DeleteSelected();
  void RenameSelected();
  void Save();
  bool ConfirmQuit();
  // Runs Action; a failure is shown in a message box.
  template <class F>
  void Guarded(F&& Action);

  struct TPaletteItem {
    std::string Page;
    std::string ClassName;
  };

  TDocument& document_;
  host::TTerminal& terminal_;
  host::TFormRenderer renderer_;
  std::vector<TPaletteItem> palette_;
  std::vector<std::unique_ptr<host::TPropertyEditor>> editors_;
  TPane pane_ = pnComponents;
  int paletteIndex_ = 0;
  int componentIndex_ = 0;
  int componentTop_ = 0;
  int propertyIndex_ = 0;
  int propertyTop_ = 0;
  std::string status_;
};

}  // namespace qdbdesign
