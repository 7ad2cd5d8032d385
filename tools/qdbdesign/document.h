#pragma once
// The data module qdbdesign edits: read from a text form file, changed through the
// designer's editors, and written back only when asked, through a temporary file
// in the same folder that then takes the file's place, so that a failed save
// leaves the file as it was.
#include <memory>
#include <string>
#include <vector>

#include "host/DesignIntf.h"
#include "host/Forms.h"

namespace qdbdesign {

// A file that cannot be read as a data module, or saved: the message names the
// file and, for a bad form file, the line.
class TDocumentError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class TDocument {
public:
  // Reads FileName. The root object must be a data module (TDataModule); its
  // components must be of registered classes and its references name components
  // of the file. A file that does not exist yet (in an existing folder) starts an
  // empty data module, written at the first save.
  explicit TDocument(std::string fileName);
  ~TDocument();
  TDocument(const TDocument&) = delete;
  TDocument& operator=(const TDocument&) = delete;

  const std::string& FileName() const noexcept { return fileName_; }
  host::TDataModule& Root() const noexcept { return *root_; }
  host::TDesigner& Designer() noexcept { return designer_; }
  // Changed since it was read or last saved.
  bool Modified() const noexcept { return modified_; }
  // Not written yet: the file did not exist when the document started.
  bool IsNew() const noexcept { return new_; }

  // The components shown: the root first, then those it owns, in order.
  std::vector<host::TComponent*> Components() const;
  // Drops a new component of a palette class onto the data module, named after
  // its class ("AsaSession1", the first free number).
  host::TComponent* AddComponent(const std::string& ClassName);
  // Removes a component of the data module (not the module itself); references
  // to it in the others become empty.
  void DeleteComponent(host::TComponent* Component);
  // Writes the form file; the data module is then unmodified.
  void Save();

private:
  class TDocumentDesigner : public host::TDesigner {
  public:
    TDocumentDesigner(TDocument& document, host::TComponent* root) : host::TDesigner(root), document_(document) {}
    ~TDocumentDesigner() override;
    void Modified() override;

  private:
    TDocument& document_;
  };

  static host::TDataModule* Read(const std::string& FileName, bool& IsNew);

  std::string fileName_;
  bool new_ = false;
  std::unique_ptr<host::TDataModule> root_;
  TDocumentDesigner designer_;
  bool modified_ = false;
};

// Registers what qdbdesign offers: the data module, the driver's components and
// every editor.
void RegisterDesignTime();

}  // namespace qdbdesign
