/*
 * Builds the About form in code, control by control, and fills in what varies only when the form
 * is shown. The constructor places the controls, draws the logo pixel by pixel into a bitmap and
 * connects the event handlers. FormShow then writes the database name and the version into two
 * labels that were created blank. The two link labels double as data: their click handlers open
 * whatever the caption holds, so a changed caption changes the target too.
 */
#include "design/QdbAbout.h"

#include <cmath>

#include "core/QdbHelpers.h"
#include "host/Graphics.h"
#include "host/SysUtils.h"

namespace qdb {

using namespace host;

namespace {

TLabel* PlaceLabel(TQuernAboutBox& form, const char* name, int left, int top, const std::string& caption) {
  // Width and height 0 leave the size to the label, which fits itself to its caption; Label4 turns
  // that off to keep its fixed, wrapped area.
  auto* label = PlaceControl<TLabel>(form, form, name, left, top, 0, 0);
  label->SetCaption(caption);
  return label;
}

void MakeLink(TLabel& label) {
  label.Font().Color = clNavy;
  label.Font().Style = {fsUnderline};
  label.SetCursor(crHandPoint);
}

// The logo: a quern's two millstones beside each other, navy on white.
void DrawLogo(TBitmap& logo) {
  logo.SetSize(151, 55);
  for (int y = 0; y < logo.Height(); ++y)
    for (int x = 0; x < logo.Width(); ++x) {
      TColor colour = clWhite;
      for (int centre : {27, 75}) {
        // Each stone is a ring of radius 17 to 24 with a hub of radius 4. On row 27, x = 47 is 20
        // from the first centre and so navy, while x = 35 is 8 away and stays white. The rings
        // meet at x = 51, which is 24 from both centres.
        const double distance = std::hypot(x - centre, y - 27);
        if ((distance <= 24 && distance >= 17) || distance <= 4) colour = clNavy;
      }
      if (x >= 108 && x <= 146 && (y == 20 || y == 34)) colour = clNavy;
      logo.SetPixel(x, y, colour);
    }
}

}  // namespace

TQuernAboutBox::TQuernAboutBox(TComponent* AOwner) : TForm(AOwner) {
  SetName("QuernAboutBox");
  SetCaption("About QuernDB");
  SetBorderStyle(bsDialog);
  SetPosition(poScreenCenter);
  SetClientWidth(362);
  SetClientHeight(245);

  Panel1 = PlaceControl<TPanel>(*this, *this, "Panel1", 24, 8, 201, 65);
  Panel1->SetColor(clWhite);
  Panel1->SetBorderStyle(bsSingle);
  Panel1->SetBevelOuter(bvNone);
  Panel1->SetFlat(true);
  Image1 = PlaceControl<TImage>(*this, *Panel1, "Image1", 16, 5, 151, 55);
  TBitmap logo;
  DrawLogo(logo);
  Image1->Picture().Assign(&logo);

  Button1 = PlaceControl<TButton>(*this, *this, "Button1", 248, 8, 97, 25);
  Button1->SetCaption("Close");
  Button1->SetDefault(true);
  // Enter and Esc both press this button, and its modal result ends ShowModal.
  Button1->SetCancel(true);
  Button1->SetModalResult(mrOk);

  lblDBSupport = PlaceLabel(*this, "lblDBSupport", 64, 91, "");
  lblDBSupport->SetWordWrap(true);
  lblVersion = PlaceLabel(*this, "lblVersion", 64, 105, "");
  Label6 = PlaceLabel(*this, "Label6", 64, 119, "Copyright (c) the QuernDB developers");
  Label3 = PlaceLabel(*this, "Label3", 64, 139, "Email support:");
  lblEmail = PlaceLabel(*this, "lblEmail", 136, 139, "support@querndb.example");
  MakeLink(*lblEmail);
  Label5 = PlaceLabel(*this, "Label5", 64, 153, "Web site:");
  lblWeb = PlaceLabel(*this, "lblWeb", 120, 153, "https://querndb.example");
  MakeLink(*lblWeb);
  Bevel1 = PlaceControl<TBevel>(*this, *this, "Bevel1", 8, 184, 345, 6);
  Bevel1->SetShape(bsBottomLine);
  Label4 = PlaceControl<TLabel>(*this, *this, "Label4", 8, 200, 345, 33);
  Label4->SetAutoSize(false);
  Label4->SetWordWrap(true);
  Label4->Font().Size = 7;
  Label4->SetCaption(
      "This program is provided as it is, without warranty of any kind. Use, copying and changes are "
      "subject to the licence that comes with it.");

  OnShow = [this](TObject* sender) { FormShow(sender); };
  lblEmail->OnClick = [this](TObject* sender) { lblEmailClick(sender); };
  lblWeb->OnClick = [this](TObject* sender) { lblWebClick(sender); };
}

TQuernAboutBox::~TQuernAboutBox() = default;

void TQuernAboutBox::FormShow(TObject*) {
  // DBSupport is a public field that the caller sets after construction, so its text cannot be
  // composed in the constructor.
  lblDBSupport->SetCaption("for " + DBSupport);
  lblVersion->SetCaption(std::string("Version ") + szQuernDBVersion);
}

void TQuernAboutBox::lblEmailClick(TObject*) {
  ShellExecute("open", Format("mailto:%s", {lblEmail->Caption()}), "", "", SW_SHOWNORMAL);
}

void TQuernAboutBox::lblWebClick(TObject*) {
  // The caption already carries its scheme, so unlike the mail address it needs no prefix.
  ShellExecute("open", Format("%s", {lblWeb->Caption()}), "", "", SW_SHOWNORMAL);
}

}  // namespace qdb
