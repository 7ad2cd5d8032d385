#pragma once
// The About box of the components' About command: the product's logo and version,
// the database the components serve, and the support links, which open through the
// host's open-address hook.
#include <string>

#include "host/Controls.h"
#include "host/Forms.h"
#include "host/HostExport.h"

namespace qdb {

class QDB_API TQuernAboutBox : public host::TForm {
public:
  explicit TQuernAboutBox(host::TComponent* AOwner);
  ~TQuernAboutBox() override;

  void FormShow(host::TObject* Sender);
  void lblEmailClick(host::TObject* Sender);
  void lblWebClick(host::TObject* Sender);

  // The database the components serve, shown after "for " when the box is shown.
  std::string DBSupport;

  host::TPanel* Panel1;
  host::TImage* Image1;
  host::TButton* Button1;
  host::TLabel* lblDBSupport;
  host::TLabel* lblVersion;
  host::TLabel* Label6;
  host::TLabel* Label3;
  host::TLabel* lblEmail;
  host::TLabel* Label5;
  host::TLabel* lblWeb;
  host::TBevel* Bevel1;
  host::TLabel* Label4;
};

}  // namespace qdb
