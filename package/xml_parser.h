// The reader of the package descriptor: a thin event layer over expat
// (XmlParser) and the interpretation of the descriptor's keys
// (UpdaterPlistParser), which turns every finished family entry into a
// CFirmwareInfo record.
#pragma once

#include <string>

class CFirmwareInfo;

class XmlParser {
 public:
  explicit XmlParser(std::string document);
  virtual ~XmlParser() = default;

  // One parse over the whole document; false only when no parser could be
  // created. What was read before a well-formedness error stands.
  bool Parse();

 protected:
  virtual void OnStartElement(const std::string& name, const char** attributes);
  virtual void OnEndElement(const std::string& name);
  const std::string& CurrentElement() const { return element_; }
  const std::string& CharacterData() const { return characterData_; }
  std::string key_;  // the most recent key, for subclasses

 private:
  static void Start(void* self, const char* name, const char** attributes);
  static void End(void* self, const char* name);
  static void Characters(void* self, const char* text, int length);

  std::string document_;
  std::string element_;
  std::string characterData_;
};

class UpdaterPlistParser : public XmlParser {
 public:
  explicit UpdaterPlistParser(std::string document) : XmlParser(std::move(document)) {}
  ~UpdaterPlistParser() override;

  // The records built, in reverse document order; the caller owns them.
  CFirmwareInfo* TakeRecords();

 protected:
  void OnEndElement(const std::string& name) override;

 private:
  std::string kivoFamily_, updaterFamily_, visibleBuildId_, buildId_, aboutBoxOrdering_, identicalTo_,
      defaultColor_, bundleType_;
  bool displayInAbout_ = true;
  CFirmwareInfo* head_ = nullptr;
};
