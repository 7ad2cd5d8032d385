#include "tools/qdbdesign/document.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "asa/components/QdbAsaReg.h"
#include "design/QdbParamsDlg.h"
#include "design/QdbProps.h"
#include "host/Classes.h"
#include "host/Exceptions.h"
#include "host/FormFiles.h"
#include "host/SysUtils.h"

namespace qdbdesign {

using namespace host;

namespace {

std::string SystemError(const std::string& what, const std::string& fileName) {
  return fileName + ": " + what + ": " + std::strerror(errno);
}

}  // namespace

void RegisterDesignTime() {
  if (!GetClass("TDataModule")) RegisterClass<TDataModule>();
  qdb::RegisterParamsEditors();
  qdb::RegisterStringsEditor();
  qdb::RegisterAsaComponents();
}

TDocument::TDocumentDesigner::~TDocumentDesigner() = default;

void TDocument::TDocumentDesigner::Modified() {
  document_.modified_ = true;
  TDesigner::Modified();
}

TDocument::TDocument(std::string fileName)
    : fileName_(std::move(fileName)), root_(Read(fileName_, new_)), designer_(*this, root_.get()) {}

TDocument::~TDocument() = default;

TDataModule* TDocument::Read(const std::string& FileName, bool& IsNew) {
  struct stat status {};
  if (::stat(FileName.c_str(), &status) != 0 && errno == ENOENT) {
    // A new file: its folder must be there to take it at the save.
    const std::string folder = ExtractFilePath(FileName);
    struct stat folderStatus {};
    if (!folder.empty() && ::stat(folder.c_str(), &folderStatus) != 0)
      throw TDocumentError(SystemError("cannot start a new file in " + folder, FileName));
    if (!folder.empty() && !S_ISDIR(folderStatus.st_mode))
      throw TDocumentError(FileName + ": cannot start a new file: " + folder + " is not a folder");
    IsNew = true;
    auto module = std::make_unique<TDataModule>(nullptr);
    module->SetName("DataModule1");
    return module.release();
  }
  std::ifstream in(FileName, std::ios::binary);
  if (!in) throw TDocumentError(SystemError("cannot open", FileName));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw TDocumentError(SystemError("cannot read", FileName));
  TComponent* read = nullptr;
  try {
    // A reference to a component not in the file would be dropped at the save.
    read = TextToComponent(text.str(), nullptr, urRefuse);
  } catch (const host::Exception& e) {
    throw TDocumentError(FileName + ": " + e.what());
  }
  auto* module = dynamic_cast<TDataModule*>(read);
  if (!module) {
    const std::string className = read->ClassName();
    delete read;
    throw TDocumentError(FileName + ": the object on line 1 is a " + className + ", not a data module (TDataModule)");
  }
  return module;
}

std::vector<TComponent*> TDocument::Components() const {
  std::vector<TComponent*> list{root_.get()};
  for (int i = 0; i < root_->ComponentCount(); ++i) list.push_back(root_->Components(i));
  return list;
}

TComponent* TDocument::AddComponent(const std::string& ClassName) {
  const TComponentClass& componentClass = FindClass(ClassName);
  std::string base = componentClass.Name;
  if (base.size() > 1 && base[0] == 'T') base.erase(0, 1);
  std::string name;
  for (int number = 1;; ++number) {
    name = base + std::to_string(number);
    if (!root_->FindComponent(name)) break;
  }
  TComponent* component = componentClass.Create(root_.get());
  component->SetName(name);
  designer_.Modified();
  return component;
}

void TDocument::DeleteComponent(TComponent* Component) {
  if (!Component || Component == root_.get() || Component->Owner() != root_.get())
    throw TDocumentError("only a component of the data module can be deleted");
  // The references the others hold go first, whether or not they asked to be told.
  for (int i = 0; i < root_->ComponentCount(); ++i) {
    TComponent* other = root_->Components(i);
    for (const TPropInfo* prop : GetPropInfos(*other))
      if (prop->Kind == pkComponent && prop->GetComponent && prop->GetComponent(*other) == Component)
        prop->SetComponent(*other, nullptr);
  }
  delete Component;
  designer_.Modified();
}

void TDocument::Save() {
  const std::string text = ComponentToText(root_.get());
  // The temporary file sits beside the file, so that the rename stays on one file
  // system and either the old or the new file is there, whole, at every moment.
  std::string temporary = fileName_ + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) throw TDocumentError(SystemError("cannot create a temporary file beside it", fileName_));
  // The first step that fails names the error; the temporary file goes again.
  std::string failure;
  const auto fail = [&](const char* what) {
    if (failure.empty()) failure = SystemError(what, fileName_);
  };
  for (size_t done = 0; failure.empty() && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("cannot write");
    else done += static_cast<size_t>(n);
  }
  if (failure.empty() && ::fsync(fd) != 0) fail("cannot write");
  // The file keeps the permissions it had (mkstemp makes the new one private); a new
  // file gets those of any file made here.
  struct stat status {};
  if (::stat(fileName_.c_str(), &status) != 0) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    status.st_mode = 0666 & ~mask;
  }
  if (failure.empty() && ::fchmod(fd, status.st_mode & 07777) != 0) fail("cannot keep the permissions");
  if (::close(fd) != 0) fail("cannot write");
  if (failure.empty() && ::rename(temporary.c_str(), fileName_.c_str()) != 0) fail("cannot replace the file");
  if (!failure.empty()) {
    ::unlink(temporary.c_str());
    throw TDocumentError(failure);
  }
  modified_ = false;
  new_ = false;
}

}  // namespace qdbdesign
