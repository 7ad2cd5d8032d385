// The About box and the database-name helpers of applications.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "asa/QdbAsaSession.h"
#include "design/QdbAbout.h"
#include "design/QdbApp.h"
#include "host/Forms.h"
#include "host/Graphics.h"

namespace {

using namespace host;
using namespace qdb;

// Opens the About box under a modal runner whose callback plays the user while ShowModal is
// running, and checks its texts, layout and links. The second half puts sessions on forms and data
// modules and checks how their database names are collected and looked up. The open-address hook
// and the list of forms on the screen live outside the tests' own objects, so the hook is put back
// and the forms are freed with their holder.
TEST(QuernAboutBox, ShowsTheDatabaseAndTheVersionWhenShown) {
  struct Case {
    const char* support;
    const char* shown;
  } cases[] = {{"PostgreSQL", "for PostgreSQL"}, {"", "for "}};
  for (const Case& c : cases) {
    TQuernAboutBox box(nullptr);
    EXPECT_EQ(box.Caption(), "About QuernDB");
    EXPECT_EQ(box.BorderStyle(), bsDialog);
    EXPECT_EQ(box.ClientWidth(), 362);
    EXPECT_EQ(box.ClientHeight(), 245);
    box.DBSupport = c.support;
    TModalRunnerScope scope([&](TCustomForm& form) {
      EXPECT_EQ(box.lblDBSupport->Caption(), c.shown);
      EXPECT_EQ(box.lblVersion->Caption(), "Version 1.87");
      form.SendKey(VK_ESCAPE);  // Close is the cancel button too
    });
    // The result is mrOk although Escape was sent: one button answers both Return and Escape, so
    // there is no separate cancel result.
    EXPECT_EQ(box.ShowModal(), mrOk);
  }
}

TEST(QuernAboutBox, HasItsLayoutAndALogo) {
  TQuernAboutBox box(nullptr);
  struct Case {
    TControl* control;
    int left, top, width, height;
  } cases[] = {
      {box.Panel1, 24, 8, 201, 65},   {box.Image1, 16, 5, 151, 55},  {box.Button1, 248, 8, 97, 25},
      {box.Bevel1, 8, 184, 345, 6},   {box.Label4, 8, 200, 345, 33},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.control->Left(), c.left) << c.control->Name();
    EXPECT_EQ(c.control->Top(), c.top) << c.control->Name();
    EXPECT_EQ(c.control->Width(), c.width) << c.control->Name();
    EXPECT_EQ(c.control->Height(), c.height) << c.control->Name();
  }
  EXPECT_EQ(box.Image1->Parent(), box.Panel1);
  EXPECT_EQ(box.Panel1->Color(), clWhite);
  EXPECT_EQ(box.Panel1->BorderStyle(), bsSingle);
  EXPECT_EQ(box.Panel1->BevelOuter(), bvNone);
  // The next line dereferences the graphic, so a missing logo has to end the test here.
  ASSERT_NE(box.Image1->Picture().Graphic(), nullptr);
  EXPECT_EQ(box.Image1->Picture().Graphic()->Width(), 151);
  EXPECT_TRUE(box.Button1->Default());
  EXPECT_TRUE(box.Button1->Cancel());
  for (TLabel* link : {box.lblEmail, box.lblWeb}) {
    EXPECT_EQ(link->Font().Color, clNavy);
    EXPECT_TRUE(link->Font().Style.Contains(fsUnderline));
    EXPECT_EQ(link->Cursor(), crHandPoint);
  }
  EXPECT_EQ(box.Label3->Caption(), "Email support:");
  EXPECT_EQ(box.Label5->Caption(), "Web site:");
  EXPECT_GT(box.Label4->Lines().size(), 1u);
}

TEST(QuernAboutBox, LinksOpenThroughTheOpenAddressHook) {
  TQuernAboutBox box(nullptr);
  std::vector<std::string> opened;
  // The hook takes the place of the real opening, so no mail program or browser starts. It records
  // the verb and the address with a space between them.
  TOpenAddressHook previous = SetOpenAddressHook([&](const std::string& verb, const std::string& address) {
    opened.push_back(verb + " " + address);
    return true;
  });
  TModalRunnerScope scope([&](TCustomForm& form) {
    // One pixel inside the top left corner is enough to hit the label.
    form.ClickAt(box.lblEmail->Left() + 1, box.lblEmail->Top() + 1);
    form.ClickAt(box.lblWeb->Left() + 1, box.lblWeb->Top() + 1);
    form.SendKey(VK_RETURN);
  });
  box.ShowModal();
  // The hook captures the local vector by reference, so it must be taken out before the test
  // returns.
  SetOpenAddressHook(previous);
  EXPECT_EQ(opened, (std::vector<std::string>{"open mailto:" + box.lblEmail->Caption(), "open " + box.lblWeb->Caption()}));
}

// Sessions on forms and data modules of the screen.
struct Sessions {
  std::unique_ptr<TForm> form1 = std::make_unique<TForm>(nullptr);
  std::unique_ptr<TForm> form2 = std::make_unique<TForm>(nullptr);
  std::unique_ptr<TDataModule> module = std::make_unique<TDataModule>(nullptr);
  TAsaSession* Add(TComponent& owner, const std::string& database) {
    // The form or module owns the session and frees it, so callers get a plain pointer that is
    // good only as long as its owner lives.
    auto* session = new TAsaSession(&owner);
    session->SetLoginDatabase(database);
    return session;
  }
};

TEST(QdbApp, ListsEachDatabaseOnceFormsBeforeDataModules) {
  Sessions s;
  // The module's sessions are created first, so a list that puts forms first cannot owe that to
  // the order of creation.
  TAsaSession* onModule = s.Add(*s.module, "/srv/Archive.db");
  TAsaSession* duplicateOnModule = s.Add(*s.module, "/other/SALES.db");
  TAsaSession* sales = s.Add(*s.form1, "/data/Sales.db");
  s.Add(*s.form1, "   ");
  TAsaSession* duplicateOnForm = s.Add(*s.form2, "/copy/sales.db");
  TAsaSession* plain = s.Add(*s.form2, "inventory");
  TStringList names;
  // An entry left from before; the count of 3 below shows that the list is emptied first.
  names.Add("stale");
  QdbGetDatabaseNames(names);
  // Five named sessions and a blank one give three names. Folder and extension are dropped, names
  // are compared without regard to case, and the first session found keeps its spelling:
  // "/data/Sales.db" on form1 wins over "/copy/sales.db" on form2 and "/other/SALES.db" on the
  // module.
  ASSERT_EQ(names.Count(), 3);
  EXPECT_EQ(names[0], "Archive");
  EXPECT_EQ(names.Objects(0), onModule);
  EXPECT_EQ(names[1], "inventory");
  EXPECT_EQ(names.Objects(1), plain);
  EXPECT_EQ(names[2], "Sales");
  EXPECT_EQ(names.Objects(2), sales);

  EXPECT_EQ(QdbFindDatabase("SALES"), sales);
  EXPECT_EQ(QdbFindDatabase("archive"), onModule);
  EXPECT_EQ(QdbFindDatabase("nowhere"), nullptr);
  EXPECT_EQ(QdbFindDatabase(""), nullptr);
  EXPECT_NE(QdbFindDatabase("sales"), duplicateOnForm);
  EXPECT_NE(QdbFindDatabase("sales"), duplicateOnModule);

  // Freeing form1 frees its session too. The next match is the one on form2, still ahead of the
  // one on the module.
  s.form1.reset();
  EXPECT_EQ(QdbFindDatabase("sales"), duplicateOnForm);
}

}  // namespace
