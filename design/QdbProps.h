#pragma once
// Design-time editors of the components' file and folder properties, the folder
// chooser they use, and a component editor that gives a component an About
// command.
#include <string>

#include "host/Controls.h"
#include "host/DesignIntf.h"
#include "host/Forms.h"
#include "host/HostExport.h"

namespace qdb {

// "Choose Folder": a path edit, the folder list and the drive choice. Path is what
// the dialog returns; it follows the edit, which follows the folder list, which
// follows the drive.
class QDB_API TQuernPathDialog : public host::TForm {
public:
  explicit TQuernPathDialog(host::TComponent* AOwner);
  ~TQuernPathDialog() override;

  // Presets the dialog on a folder: a blank Value presets nothing. A folder that
  // cannot be shown leaves the dialog on the root.
  void SetPath(const std::string& Value);
  const std::string& Path() const noexcept { return path_; }

  void edPathChange(host::TObject* Sender);
  void dlDirListChange(host::TObject* Sender);
  void dcDriveChange(host::TObject* Sender);

  host::TLabel* Label1;
  host::TLabel* Label2;
  host::TEdit* edPath;
  host::TLabel* Label3;
  host::TDirectoryListBox* dlDirList;
  host::TLabel* Label4;
  host::TDriveComboBox* dcDrive;
  host::TButton* btnOK;
  host::TButton* btnCancel;

private:
  std::string path_;
};

// A database file (a folder made by qdbinit, named *.db): the open-file dialog,
// storing the full name chosen.
class QDB_API TQuernDBFileProperty : public host::TStringProperty {
public:
  using host::TStringProperty::TStringProperty;
  ~TQuernDBFileProperty() override;
  void Edit() override;
  host::TPropertyAttributes GetAttributes() const override;
};

// A client library (lib*.so*): the open-file dialog, storing the file name
// without its folder.
class QDB_API TQuernLibFileProperty : public host::TStringProperty {
public:
  using host::TStringProperty::TStringProperty;
  ~TQuernLibFileProperty() override;
  void Edit() override;
  host::TPropertyAttributes GetAttributes() const override;
};

// A folder: the "Choose Folder" dialog.
class QDB_API TQuernPathProperty : public host::TStringProperty {
public:
  using host::TStringProperty::TStringProperty;
  ~TQuernPathProperty() override;
  void Edit() override;
  host::TPropertyAttributes GetAttributes() const override;
};

// A list of lines (a dataset's SQL): shown as its first line, edited in a dialog
// with a memo; OK puts the lines edited into every selected component.
class QDB_API TQuernStringsProperty : public host::TClassProperty {
public:
  using host::TClassProperty::TClassProperty;
  ~TQuernStringsProperty() override;
  host::TPropertyAttributes GetAttributes() const override;
  std::string GetValue() const override;
  void Edit() override;
};

// Registers TQuernStringsProperty for every published list of lines.
QDB_API void RegisterStringsEditor();

// One verb, "Abo&ut QuernDB <version>", which runs Edit. What Edit shows is the
// descendants' choice; here it does nothing.
class QDB_API TQuernAboutComponentEditor : public host::TComponentEditor {
public:
  using host::TComponentEditor::TComponentEditor;
  ~TQuernAboutComponentEditor() override;
  void Edit() override;
  void ExecuteVerb(int Index) override;
  std::string GetVerb(int Index) override;
  int GetVerbCount() override;
};

// The filters of the file editors.
QDB_API extern const char QdbDatabaseFilter[];
QDB_API extern const char QdbLibraryFilter[];

}  // namespace qdb
