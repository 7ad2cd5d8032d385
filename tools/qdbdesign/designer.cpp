/*
 * Draws a three-pane terminal screen and turns keys into changes to a document. Run alternates
 * Show and HandleKey: drawing goes through the renderer's background hook to DrawMain, and a key
 * goes to the pane in focus or to a command. The selection is an index into the list the document
 * builds afresh on request, and editors_ holds the property editors of that one component. Code
 * that changes the component, its properties or the list must therefore end in SelectComponent or
 * ReadProperties. Commands that change or save the document run inside Guarded, so that a failure
 * ends in a message box and not in the loop.
 */
#include "tools/qdbdesign/designer.h"

#include <algorithm>
#include <exception>

#include "host/Dialogs.h"
#include "host/Forms.h"
#include "host/SysUtils.h"

namespace qdbdesign {

using namespace host;

namespace {

constexpr int kHeaderRows = 3;      // title, palette, pane headings
constexpr int kFooterRows = 2;      // message line, keys
constexpr int kComponentWidth = 25;  // the components pane, its border included
constexpr int kNameWidth = 19;       // a property's name in the inspector

constexpr int kCellWidth = TFormRenderer::CellWidth;
constexpr int kCellHeight = TFormRenderer::CellHeight;

// A control placed in cells.
template <class C>
C* Place(TForm& form, int column, int row, int columns, int rows = 1) {
  // The form is the owner as well as the parent, so callers delete only the form and keep the
  // returned pointer no longer than it.
  auto* control = new C(&form);
  control->SetParent(&form);
  control->SetBounds(column * kCellWidth, row * kCellHeight, columns * kCellWidth, rows * kCellHeight);
  return control;
}

TButton* PlaceButton(TForm& form, int column, int row, const std::string& caption, TModalResult result) {
  auto* button = Place<TButton>(form, column, row, 10);
  button->SetCaption(caption);
  button->SetModalResult(result);
  // The default and cancel roles follow from the result, so a caller passes only mrOk or mrCancel.
  button->SetDefault(result == mrOk);
  button->SetCancel(result == mrCancel);
  return button;
}

// The size is in cells and counts the client area. The form has no owner: the caller must take it,
// as the callers here do with a unique_ptr.
TForm* MakeDialog(const std::string& caption, int columns, int rows) {
  auto* form = new TForm(nullptr);
  form->SetCaption(caption);
  form->SetBorderStyle(bsDialog);
  form->SetPosition(poScreenCenter);
  form->SetClientWidth(columns * kCellWidth);
  form->SetClientHeight(rows * kCellHeight);
  return form;
}

// A secret is not shown on the screen.
bool IsSecret(const std::string& propertyName) {
  // Upper-casing makes the match ignore case, and a part of the name is enough: "DbPassword"
  // counts as well.
  return AnsiUpperCase(propertyName).find("PASSWORD") != std::string::npos;
}

// The value as far as it fits width cells, whole characters only.
std::string Cut(const std::string& text, int width) { return TextToWidth(text, std::max(0, width)); }

}  // namespace

// The palette becomes one flat list in page order, so a single index walks from page to page.
// SelectComponent(0) comes last and fills editors_ for the root before the first drawing.
TDesignerScreen::TDesignerScreen(TDocument& document, TTerminal& terminal)
    : document_(document), terminal_(terminal), renderer_(terminal) {
  renderer_.OnDrawBackground = [this](TTerminal& t) { DrawMain(t); };
  for (const std::string& page : PalettePages())
    for (const std::string& name : PaletteComponents(page)) palette_.push_back({page, name});
  SelectComponent(0);
}

TDesignerScreen::~TDesignerScreen() = default;

TComponent* TDesignerScreen::SelectedComponent() const {
  const std::vector<TComponent*> components = document_.Components();
  // The list starts with the root, so it has at least one entry and the clamp has a valid range.
  // An index left too high by a removal still gives a component: index 5 among 3 gives the last,
  // 2.
  return components[static_cast<size_t>(std::clamp(componentIndex_, 0, static_cast<int>(components.size()) - 1))];
}

// An index out of range is pulled to the nearest end, which lets callers pass index plus or minus
// a step unchecked. The inspector goes back to its first property, as the old position belonged to
// another component.
void TDesignerScreen::SelectComponent(int Index) {
  const int count = static_cast<int>(document_.Components().size());
  componentIndex_ = std::clamp(Index, 0, count - 1);
  propertyIndex_ = 0;
  propertyTop_ = 0;
  ReadProperties();
}

void TDesignerScreen::ReadProperties() {
  editors_ = GetPropertyEditors(&document_.Designer(), {SelectedComponent()});
  // Events have no place in a form file (a handler has no name to store).
  std::erase_if(editors_, [](const std::unique_ptr<TPropertyEditor>& e) { return e->PropInfo().Kind == pkEvent; });
  // The property position survives a reread of the same component but may now lie past the end:
  // position 7 with 5 editors left becomes 4, and with none it becomes 0.
  propertyIndex_ = std::clamp(propertyIndex_, 0, std::max(0, static_cast<int>(editors_.size()) - 1));
}

void TDesignerScreen::Show() {
  renderer_.Draw();
  terminal_.Refresh();
}

// Besides drawing, this settles componentTop_ and propertyTop_, since the number of list rows is
// known only from the terminal's present height.
void TDesignerScreen::DrawMain(TTerminal& t) {
  const int width = t.Width();
  // A terminal 24 rows high leaves 24 - 3 - 2 = 19 rows. The minimum of 1 also keeps the lower
  // bound of the scrolling clamps below from passing the upper one.
  const int listRows = std::max(1, t.Height() - kHeaderRows - kFooterRows);

  std::string title = "qdbdesign  " + document_.FileName();
  if (document_.IsNew()) title += "  (new file)";
  if (document_.Modified()) title += "  (modified)";
  t.Fill(0, 0, width, ' ', caReverse);
  t.Write(0, 1, title, caReverse);

  // The palette: the page of the class chosen, its classes in a row.
  if (palette_.empty()) {
    t.Write(1, 1, "Palette: no components registered");
  } else {
    const TPaletteItem& chosen = palette_[static_cast<size_t>(paletteIndex_)];
    int column = 1 + t.Write(1, 1, "Palette " + chosen.Page + ":");
    for (size_t i = 0; i < palette_.size(); ++i) {
      // Only the page of the chosen class is shown; moving past its last class brings up the next
      // page.
      if (palette_[i].Page != chosen.Page) continue;
      const bool selected = static_cast<int>(i) == paletteIndex_;
      const bool focused = selected && pane_ == pnPalette;
      // Each form adds one character on both sides of the name, so the row does not shift when the
      // choice or the focus moves.
      const std::string item = selected ? std::string(1, focused ? '>' : '[') + palette_[i].ClassName +
                                              (focused ? '<' : ']')
                                        : " " + palette_[i].ClassName + " ";
      column += 1 + t.Write(1, column + 1, item, focused ? caReverse : caNormal);
    }
  }

  // Headings and the border between the panes.
  t.Fill(2, 0, width, '-');
  t.Write(2, 1, " Components ", pane_ == pnComponents ? caBold : caNormal);
  TComponent* selected = SelectedComponent();
  t.Write(2, kComponentWidth + 1, " Properties of " + selected->Name() + ": " + selected->ClassName() + " ",
          pane_ == pnProperties ? caBold : caNormal);
  for (int row = kHeaderRows; row < kHeaderRows + listRows; ++row) t.Put(row, kComponentWidth - 1, '|');
  t.Put(2, kComponentWidth - 1, '+');

  // The components, the selected one kept in view.
  const std::vector<TComponent*> components = document_.Components();
  // Scrolls no further than needed. With 19 rows and component 25 selected, the top must lie
  // between 7 and 25, so a top of 0 becomes 7 and a top of 10 stays.
  componentTop_ = std::clamp(componentTop_, std::max(0, componentIndex_ - listRows + 1), componentIndex_);
  for (int row = 0; row < listRows && componentTop_ + row < static_cast<int>(components.size()); ++row) {
    const int index = componentTop_ + row;
    const TComponent* c = components[static_cast<size_t>(index)];
    const bool isSelected = index == componentIndex_;
    const uint8_t attributes = isSelected ? caReverse : caNormal;
    // The bar is filled before the marker and text are written, or it would wipe them out.
    if (isSelected) t.Fill(kHeaderRows + row, 0, kComponentWidth - 1, ' ', attributes);
    t.Put(kHeaderRows + row, 0, isSelected ? (pane_ == pnComponents ? '>' : '*') : ' ', attributes);
    // The root starts flush and what it owns is indented by one. The limit of 23 cells ends the
    // text at column 23, just before the border in column 24.
    t.Write(kHeaderRows + row, 1, (index == 0 ? "" : " ") + c->Name() + ": " + c->ClassName(), attributes,
            kComponentWidth - 2);
  }

  // The inspector: name and value of every published property.
  const int nameColumn = kComponentWidth + 1;
  const int valueColumn = nameColumn + kNameWidth + 1;
  const int valueWidth = width - valueColumn;
  propertyTop_ = std::clamp(propertyTop_, std::max(0, propertyIndex_ - listRows + 1), propertyIndex_);
  for (int row = 0; row < listRows && propertyTop_ + row < static_cast<int>(editors_.size()); ++row) {
    const int index = propertyTop_ + row;
    TPropertyEditor& editor = *editors_[static_cast<size_t>(index)];
    const bool isSelected = index == propertyIndex_;
    const uint8_t attributes = isSelected ? caReverse : caNormal;
    std::string value;
    // A getter that throws costs only its own row, which shows the message in parentheses; the
    // rest of the screen is still drawn.
    try {
      value = editor.GetValue();
    } catch (const std::exception& e) {
      value = std::string("(") + e.what() + ")";
    }
    // The mask has a fixed length, so it does not give away the length of the value, while an
    // empty value stays visibly empty. An error message in such a row is masked too.
    if (IsSecret(editor.GetName()) && !value.empty()) value = "********";
    // What Enter offers: a dialog or a list of values.
    const TPropertyAttributes attributesOf = editor.GetAttributes();
    // The dialog is tested before the list, in the same order as in EditProperty, so that the mark
    // agrees with what Enter does.
    const char* offer = attributesOf.Contains(paDialog) ? "..." : attributesOf.Contains(paValueList) ? " v" : "";
    const int r = kHeaderRows + row;
    if (isSelected) t.Fill(r, nameColumn - 1, width - nameColumn + 1, ' ', attributes);
    t.Put(r, nameColumn - 1, isSelected ? (pane_ == pnProperties ? '>' : '*') : ' ', attributes);
    t.Write(r, nameColumn, editor.GetName(), attributes, kNameWidth);
    const int offerWidth = static_cast<int>(std::string_view(offer).size());
    // The value gives way to the mark at the right edge. At width 80 values start in column 46
    // with 34 cells; "..." leaves 31, so the value ends by column 76 and the mark starts in 77.
    t.Write(r, valueColumn, Cut(value, valueWidth - offerWidth), attributes);
    t.Write(r, width - offerWidth, offer, attributes);
  }

  const int footer = t.Height() - kFooterRows;
  t.Fill(footer, 0, width, '-');
  t.Write(footer, 1, status_.empty() ? std::string() : " " + status_ + " ", caBold, width - 2);
  t.Fill(footer + 1, 0, width, ' ', caReverse);
  t.Write(footer + 1, 1, "Tab:pane Enter:edit/drop Del:delete r:rename F3:menu F2:save F10:quit",
          caReverse, width - 2);
}

// Actions set their success message as their last step, so a throw skips it and "Failed" stands.
// Only exceptions derived from std::exception are caught.
template <class F>
void TDesignerScreen::Guarded(F&& Action) {
  try {
    Action();
  } catch (const std::exception& e) {
    status_ = "Failed";
    MessageBox(e.what(), "qdbdesign", MB_OK | MB_ICONERROR);
  }
}

bool TDesignerScreen::HandleKey(const TKey& Key) {
  switch (Key.Code) {
    case kcTab: pane_ = static_cast<TPane>((pane_ + 1) % 3); break;
    // Adding 2 modulo 3 is one step back without going negative: from pnPalette (0) to
    // pnProperties (2). Both steps rely on TPane having three values counted from 0.
    case kcBackTab: pane_ = static_cast<TPane>((pane_ + 2) % 3); break;
    case kcUp:
    case kcLeft: Move(-1); break;
    case kcDown:
    case kcRight: Move(1); break;
    case kcPageUp: Move(-10); break;
    case kcPageDown: Move(10); break;
    // Home and End are just very large steps; Move clamps them to the ends of the list.
    case kcHome: Move(-100000); break;
    case kcEnd: Move(100000); break;
    case kcEnter: Enter(); break;
    case kcDelete:
      if (pane_ == pnComponents) DeleteSelected();
      break;
    case kcFunction:
      if (Key.Number == 2) Save();
      else if (Key.Number == 3) ShowMenu();
      else if (Key.Number == 10) return !ConfirmQuit();
      break;
    case kcChar:
      if (Key.Ch == 'm') ShowMenu();
      else if (Key.Ch == 'r') RenameSelected();
      else if (Key.Ch == 'q') return !ConfirmQuit();
      break;
    default: break;
  }
  return true;
}

void TDesignerScreen::Run() {
  for (;;) {
    Show();
    const TKey key = terminal_.ReadKey();
    // kcNone ends the loop without asking about unsaved changes, since no key could answer the
    // question.
    if (key.Code == kcNone || !HandleKey(key)) return;
  }
}

void TDesignerScreen::Move(int Delta) {
  switch (pane_) {
    case pnPalette:
      if (!palette_.empty())
        paletteIndex_ = std::clamp(paletteIndex_ + Delta, 0, static_cast<int>(palette_.size()) - 1);
      break;
    // A new component needs new editors, so this goes through SelectComponent; a move among
    // properties changes only the index.
    case pnComponents: SelectComponent(componentIndex_ + Delta); break;
    case pnProperties:
      propertyIndex_ = std::clamp(propertyIndex_ + Delta, 0, std::max(0, static_cast<int>(editors_.size()) - 1));
      break;
  }
}

void TDesignerScreen::Enter() {
  status_.clear();
  switch (pane_) {
    case pnPalette:
      if (palette_.empty()) return;
      Guarded([&] {
        TComponent* added = document_.AddComponent(palette_[static_cast<size_t>(paletteIndex_)].ClassName);
        const std::vector<TComponent*> components = document_.Components();
        // The new component is looked up by its pointer, so the selection does not depend on where
        // the document puts it in the list.
        SelectComponent(static_cast<int>(std::find(components.begin(), components.end(), added) - components.begin()));
        status_ = "Dropped " + added->Name();
      });
      break;
    case pnComponents:
      // The reread after this stands outside Guarded, so it also happens when the editor fails
      // after changing something.
      Guarded([&] { GetComponentEditor(SelectedComponent(), &document_.Designer())->Edit(); });
      ReadProperties();
      break;
    case pnProperties:
      if (!editors_.empty()) EditProperty(*editors_[static_cast<size_t>(propertyIndex_)]);
      break;
  }
}

// Editor may be an element of editors_, which the closing ReadProperties replaces, so it must not
// be used after that call. The returns inside the action leave only the lambda, and the reread
// still takes place.
void TDesignerScreen::EditProperty(TPropertyEditor& Editor) {
  const TPropertyAttributes attributes = Editor.GetAttributes();
  const std::string caption = SelectedComponent()->Name() + "." + Editor.GetName();
  Guarded([&] {
    if (attributes.Contains(paDialog)) {
      Editor.Edit();
    } else if (attributes.Contains(paValueList)) {
      std::vector<std::string> values;
      Editor.GetValues([&](const std::string& value) { values.push_back(value); });
      if (attributes.Contains(paSortList))
        std::sort(values.begin(), values.end(),
                  [](const std::string& a, const std::string& b) { return AnsiCompareText(a, b) < 0; });
      if (values.empty()) {
        status_ = "No values to choose from for " + caption;
        return;
      }
      size_t widest = caption.size() + 4;
      for (const std::string& value : values) widest = std::max(widest, value.size() + 3);
      // The minimum of 26 + 2 = 28 columns leaves room for both buttons, which then take columns 3
      // to 12 and 15 to 24. A longest value of 30 characters gives 33 + 2 = 35, if the caption is
      // no longer than 29.
      const int columns = std::max(static_cast<int>(widest), 26) + 2;
      const int rows = std::min(static_cast<int>(values.size()), 12);
      std::unique_ptr<TForm> form(MakeDialog(caption, columns, rows + 4));
      form->SetName("ValueList");
      auto* list = Place<TListBox>(*form, 1, 1, columns - 2, rows);
      for (const std::string& value : values) list->Items().Add(value);
      const std::string current = Editor.GetValue();
      const auto at = std::find(values.begin(), values.end(), current);
      // The list was filled in the order of values, so positions agree. A current value that is
      // not in it, compared exactly, puts the selection on the first entry.
      list->SetItemIndex(at == values.end() ? 0 : static_cast<int>(at - values.begin()));
      PlaceButton(*form, columns / 2 - 11, rows + 2, "OK", mrOk);
      PlaceButton(*form, columns / 2 + 1, rows + 2, "Cancel", mrCancel);
      if (form->ShowModal() == mrOk && list->ItemIndex() >= 0) Editor.SetValue(list->Items()[list->ItemIndex()]);
    } else if (attributes.Contains(paReadOnly)) {
      status_ = caption + " is not typed";
      return;
    } else {
      constexpr int columns = 60;
      std::unique_ptr<TForm> form(MakeDialog(caption, columns, 5));
      form->SetName("TypeValue");
      auto* label = Place<TLabel>(*form, 1, 1, 0);
      label->SetCaption("&Value:");
      auto* edit = Place<TEdit>(*form, 8, 1, columns - 9);
      label->SetFocusControl(edit);
      const std::string current = Editor.GetValue();
      // A secret is not copied into the box, which starts empty; what is typed there shows as
      // asterisks.
      if (!IsSecret(Editor.GetName())) edit->SetText(current);
      else edit->SetPasswordChar('*');
      edit->SetSelStart(static_cast<int>(edit->Text().size()));
      PlaceButton(*form, columns / 2 - 11, 3, "OK", mrOk);
      PlaceButton(*form, columns / 2 + 1, 3, "Cancel", mrCancel);
      if (form->ShowModal() == mrOk) Editor.SetValue(edit->Text());
    }
  });
  // Values may have changed elsewhere too (a name, a dataset's fields).
  ReadProperties();
}

void TDesignerScreen::ShowMenu() {
  status_.clear();
  // The editor is kept until the end because the verb chosen in the menu is run on it after the
  // form closes.
  std::unique_ptr<TComponentEditor> editor = GetComponentEditor(SelectedComponent(), &document_.Designer());
  const int count = editor->GetVerbCount();
  if (count == 0) {
    status_ = SelectedComponent()->Name() + " has no commands";
    return;
  }
  int widest = 10;
  for (int i = 0; i < count; ++i) widest = std::max(widest, static_cast<int>(editor->GetVerb(i).size()) + 4);
  // With 3 verbs the form is 6 rows high: verbs in rows 1 to 3, a gap in row 4 and Cancel in row
  // 5.
  std::unique_ptr<TForm> form(MakeDialog(SelectedComponent()->Name(), widest + 2, count + 3));
  form->SetName("Menu");
  for (int i = 0; i < count; ++i) {
    auto* item = Place<TButton>(*form, 1, 1 + i, widest);
    item->SetCaption(editor->GetVerb(i));
    // The verb's index travels in the modal result, with 100 added to set it apart from mrCancel.
    // The third verb gives 102, and the range check below turns that back into index 2.
    item->SetModalResult(100 + i);
  }
  auto* cancel = Place<TButton>(*form, 1, 1 + count + 1, widest);
  cancel->SetCaption("Cancel");
  cancel->SetCancel(true);
  cancel->SetModalResult(mrCancel);
  const TModalResult chosen = form->ShowModal();
  if (chosen >= 100 && chosen < 100 + count) Guarded([&] { editor->ExecuteVerb(chosen - 100); });
  ReadProperties();
}

void TDesignerScreen::DeleteSelected() {
  status_.clear();
  TComponent* selected = SelectedComponent();
  if (selected == &document_.Root()) {
    status_ = "The data module itself stays; its components can be deleted";
    return;
  }
  // The name is copied now because the component no longer exists when the status message is made.
  const std::string name = selected->Name();
  if (MessageBox("Delete " + name + "?", "qdbdesign", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES) return;
  Guarded([&] {
    document_.DeleteComponent(selected);
    // Until this call editors_ still belongs to the deleted component, so nothing may draw or use
    // it in between. The root at index 0 was turned away above, so the index before the deleted
    // one exists.
    SelectComponent(componentIndex_ - 1);
    status_ = "Deleted " + name;
  });
}

void TDesignerScreen::RenameSelected() {
  status_.clear();
  // Renaming borrows the editor of the Name property, so it works from whichever pane has the
  // focus. This editor is separate from those in editors_ and outlives the reread in EditProperty.
  std::unique_ptr<TPropertyEditor> name = GetPropertyEditor(&document_.Designer(), {SelectedComponent()}, "Name");
  if (name) EditProperty(*name);
}

void TDesignerScreen::Save() {
  status_.clear();
  Guarded([&] {
    document_.Save();
    status_ = "Saved " + document_.FileName();
  });
}

// True means the screen may close, so HandleKey returns the opposite. The second button, No, is
// the default, so a stray Enter keeps the changes.
bool TDesignerScreen::ConfirmQuit() {
  if (!document_.Modified()) return true;
  return MessageBox("The changes are not saved.\nQuit without saving them?", "qdbdesign",
                    MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

}  // namespace qdbdesign
